// Loads symbol files through the debugger both ways, the fast load and the exact
// (one-question-per-row) dialogue, and prints per file:
//   FILE: R rows, C commands, fast X s, exact Y s, gdb listing Z s, fast/listing Q
// where the listing is the debugger's own "info variables" in batch mode, run in the same
// measurement, as the measure of what the debugger itself needs to read the file.
//
//   bench_symbolload [FILE...]    default: the fixtures (but the large generated one) and the
//                                 demo firmware
#include "symbols/symbolloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <functional>

namespace {

int countRows(const QList<SourceFileEntry> &files)
{
    int rows = 0;
    std::function<void(const VariableInfo &)> count = [&](const VariableInfo &v) {
        ++rows;
        for (const VariableInfo &e : v.elements)
            count(e);
        for (const VariableInfo &m : v.members)
            count(m);
    };
    for (const SourceFileEntry &f : files)
        for (const VariableInfo &v : f.variables)
            count(v);
    return rows;
}

// Seconds of one load; -1 on failure.
double timeLoad(const QString &file, bool exact, int *rows, int *commands)
{
    SymbolLoader loader;
    loader.setExactLoad(exact);
    QElapsedTimer clock;
    clock.start();
    const SymbolLoader::Outcome outcome = loader.readSymbolFile(file);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (outcome != SymbolLoader::Outcome::Ok) {
        std::fprintf(stderr, "%s: load failed: %s\n", qPrintable(file),
                     qPrintable(loader.failureReason()));
        return -1;
    }
    *rows = countRows(loader.sourceFiles());
    *commands = loader.commandCount();
    return seconds;
}

double timeListing(const QString &file)
{
    QProcess gdb;
    QElapsedTimer clock;
    clock.start();
    gdb.start(
        QStringLiteral("gdb-multiarch"),
        {QStringLiteral("-batch"), QStringLiteral("-ex"), QStringLiteral("info variables"), file});
    if (!gdb.waitForFinished(60000))
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList files;
    for (int i = 1; i < argc; ++i)
        files.append(QString::fromLocal8Bit(argv[i]));
    if (files.isEmpty()) {
        const QDir dir(QStringLiteral(TENLARIX_FIRMWARE_DIR));
        for (const QString &name :
             dir.entryList({QStringLiteral("*.elf")}, QDir::Files, QDir::Name))
            // The large generated firmware has bench_scale of its own: its exact load takes
            // minutes.
            if (name != QLatin1String("fixture_nodebug.elf") &&
                name != QLatin1String("fixture_scale.elf"))
                files.append(dir.filePath(name));
    }
    int failures = 0;
    for (const QString &file : qAsConst(files)) {
        int rows = 0;
        int commands = 0;
        int exactRows = 0;
        int exactCommands = 0;
        const double listing = timeListing(file);
        const double fast = timeLoad(file, false, &rows, &commands);
        const double exact = timeLoad(file, true, &exactRows, &exactCommands);
        if (fast < 0 || exact < 0) {
            ++failures;
            continue;
        }
        std::printf("%s: %d rows, %d commands, fast %.3f s, exact %.3f s, gdb listing %.3f s, "
                    "fast/listing %.2f\n",
                    qPrintable(QFileInfo(file).fileName()), rows, commands, fast, exact, listing,
                    listing > 0 ? fast / listing : 0.0);
        if (exactRows != rows)
            std::printf("  the exact load gave %d rows\n", exactRows);
        std::printf("  exact load: %d commands\n", exactCommands);
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
