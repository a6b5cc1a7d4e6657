// Runs the headless capture of 32 demo variables on the virtual target for a while and
// prints the capture process's CPU share and peak memory, writing to a file or streaming to
// standard output (read and dropped here):
//   bench_clicapture [seconds] [file|stream]     (default 60 file)
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// Expressions of the first count rows with a check box, in tree order.
QStringList watchableExpressions(const QStandardItemModel &model, int count)
{
    QStringList expressions;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model.rowCount(parent) && expressions.size() < count; ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            if (model.itemFromIndex(index)->isCheckable())
                expressions << index.data(VariableTreeBuilder::ExpressionRole).toString();
            walk(index);
        }
    };
    walk(QModelIndex());
    return expressions;
}

// CPU seconds (user + system) of a process from /proc.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line (utime, stime), counted after the command's name.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
        double(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS").
qint64 statusKb(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? atof(argv[1]) : 60.0;
    const bool stream = argc > 2 && qstrcmp(argv[2], "stream") == 0;
    const QString elf = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
    SymbolLoader loader;
    if (loader.readSymbolFile(elf) != SymbolLoader::Outcome::Ok) {
        std::fprintf(stderr, "symbol load failed: %s\n", qPrintable(loader.failureReason()));
        return 1;
    }
    SelectiveEditableModel model;
    VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
    const QStringList vars = watchableExpressions(model, 32);

    QTemporaryDir dir;
    QStringList args = {"capture",  elf,         "--link",    "qemu",
                        "--device", "Cortex-M3", "--seconds", QString::number(seconds)};
    if (!stream)
        args << "--out" << dir.filePath("bench.csv");
    for (const QString &var : vars)
        args << "--var" << var;
    QProcess capture;
    capture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    capture.start(QStringLiteral(TENLARIX_BIN_DIR "/tenlarix-cli"), args);
    if (!capture.waitForStarted()) {
        std::fprintf(stderr, "cannot start tenlarix-cli\n");
        return 1;
    }
    const qint64 pid = capture.processId();
    // The whole run of the process: its own symbol-load work is small (the debugger is a
    // process of its own), so the share is that of sampling and writing.
    QElapsedTimer clock;
    clock.start();
    double cpu = 0;
    qint64 peakKb = 0;
    qint64 streamed = 0;
    while (capture.state() != QProcess::NotRunning) {
        capture.waitForFinished(200);
        streamed += capture.readAllStandardOutput().size();
        const double now = cpuSeconds(pid);
        if (now >= 0)
            cpu = now;
        peakKb = qMax(peakKb, statusKb(pid, "VmHWM:"));
    }
    const double wall = clock.nsecsElapsed() / 1e9;
    streamed += capture.readAllStandardOutput().size();
    std::printf(
        "capture %dch x %.0fs to %s: cpu %.1f %% of one core over %.1f s, peak %.1f MB, "
        "exit %d\n",
        int(vars.size()), seconds,
        stream ? qPrintable(QStringLiteral("stdout (%1 MB)").arg(double(streamed) / 1e6, 0, 'f', 1))
               : "file",
        100.0 * cpu / wall, wall, double(peakKb) / 1024.0, capture.exitCode());
    return capture.exitCode();
}
