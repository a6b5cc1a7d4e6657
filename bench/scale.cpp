// The symbol load of a large firmware (default: the generated fixture_scale.elf), from the
// command line and in the window, one line each:
//   scale (command line): G globals, T types, R rows, load X s, peak M MB, gdb listing Y s
//   scale (window): G globals, T types, R rows, load X s, peak M MB, gdb listing Y s
// The command line is "tenlarix-cli symbols ELF" run as its own process (load X is its whole
// run, peak M its maximum resident size). The window is a fresh process of this benchmark that
// loads the file as the select button does and waits until a row of the tree can be ticked
// (X); it also prints the bytes the load added to the diagnostic log. G is the listed globals,
// T the structure and union types the debugger lists, R the tree lines the command line prints,
// Y the debugger's own "info variables" in batch mode.
//
//   bench_scale [ELF]
#include "mainwindow.h"
#include "platform.h"
#include "symbols/variabletreebuilder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardItemModel>
#include <QTemporaryFile>
#include <QTreeView>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Run
{
    double seconds = -1;
    double peakMb = 0;
    int exitCode = -1;
};

// Runs program with args, its standard output into outFile; wall time and peak resident size.
Run runMeasured(const QString &program, const QStringList &args, const QString &outFile)
{
    QList<QByteArray> storage {program.toLocal8Bit()};
    for (const QString &a : args)
        storage.append(a.toLocal8Bit());
    QVector<char *> argv;
    for (QByteArray &s : storage)
        argv.append(s.data());
    argv.append(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.toLocal8Bit().constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run run;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv.first(), &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage
    {
    };
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.peakMb = usage.ru_maxrss / 1024.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Seconds of the debugger's own listing, and its output.
double gdbRun(const QString &file, const QString &command, QByteArray *output = nullptr)
{
    QProcess gdb;
    QElapsedTimer clock;
    clock.start();
    gdb.start(QStringLiteral("gdb-multiarch"),
              {QStringLiteral("-batch"), QStringLiteral("-ex"), command, file});
    if (!gdb.waitForFinished(120000))
        return -1;
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (output)
        *output = gdb.readAllStandardOutput();
    return seconds;
}

// Distinct structure and union types the debugger lists.
int countTypes(const QString &file)
{
    QByteArray listing;
    gdbRun(file, QStringLiteral("info types"), &listing);
    static const QRegularExpression type(QStringLiteral("^\\d*:?\\s*((struct|union) \\w+);"),
                                         QRegularExpression::MultilineOption);
    QSet<QString> names;
    auto it = type.globalMatch(QString::fromLocal8Bit(listing));
    while (it.hasNext())
        names.insert(it.next().captured(1));
    return names.size();
}

// In a process of its own: the window loads file; prints "SECONDS LOGBYTES".
int windowLoad(int argc, char *argv[], const QString &file)
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    QApplication::processEvents();
    const qint64 logBefore = QFileInfo(logFilePath()).size();
    auto *view = window.findChild<QTreeView *>();
    QElapsedTimer clock;
    clock.start();
    window.loadSymbolFile(file);
    // Tickable: a checkable row exists below the first file that has one.
    bool tickable = false;
    while (!tickable && clock.elapsed() < 600000) {
        QApplication::processEvents();
        const QAbstractItemModel *model = view->model();
        for (int f = 0; f < model->rowCount() && !tickable; ++f) {
            const QModelIndex fileRow = model->index(f, 0);
            for (int r = 0; r < model->rowCount(fileRow) && !tickable; ++r)
                tickable = model->flags(model->index(r, 0, fileRow)) & Qt::ItemIsUserCheckable;
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("%.3f %lld\n", seconds, QFileInfo(logFilePath()).size() - logBefore);
    return tickable ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--window")
        return windowLoad(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const QString file = argc > 1 ? QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()
                                  : QStringLiteral(TENLARIX_FIRMWARE_DIR "/fixture_scale.elf");
    const double listing = gdbRun(file, QStringLiteral("info variables"));
    const int types = countTypes(file);

    QTemporaryFile out;
    out.open();
    const Run cli = runMeasured(QStringLiteral(TENLARIX_BIN_DIR "/tenlarix-cli"),
                                {QStringLiteral("symbols"), file}, out.fileName());
    QStringList lines = QString::fromLocal8Bit(out.readAll()).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (cli.exitCode != 0 || lines.isEmpty()) {
        std::fprintf(stderr, "%s: the command line's load failed (exit %d)\n", qPrintable(file),
                     cli.exitCode);
        return 1;
    }
    const int globals = lines.takeLast().section(QLatin1Char(' '), 0, 0).toInt();
    const int rows = lines.size();
    auto print = [&](const char *side, const Run &run) {
        std::printf("scale (%s): %d globals, %d types, %d rows, load %.2f s, peak %.0f MB, gdb "
                    "listing %.2f s\n",
                    side, globals, types, rows, run.seconds, run.peakMb, listing);
    };
    print("command line", cli);
    std::fflush(stdout);

    QTemporaryFile windowOut;
    windowOut.open();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Run window = runMeasured(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--window"), file}, windowOut.fileName());
    const QStringList figures = QString::fromLocal8Bit(windowOut.readAll()).split(QLatin1Char(' '));
    if (window.exitCode != 0 || figures.size() < 2) {
        std::fprintf(stderr, "%s: the window's load failed (exit %d)\n", qPrintable(file),
                     window.exitCode);
        return 1;
    }
    window.seconds = figures.at(0).toDouble();
    print("window", window);
    std::printf("  the window's load wrote %.1f MB to the diagnostic log\n",
                figures.at(1).toDouble() / 1e6);
    return 0;
}
