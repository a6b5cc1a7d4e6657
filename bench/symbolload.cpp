// Loads a symbol file through the debugger as the window does and prints how long it took.
#include "symbols/symbolloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString file = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QStringLiteral(TENLARIX_FIRMWARE_DIR "/fixture_many.elf");
    const int runs = argc > 2 ? atoi(argv[2]) : 3;
    for (int run = 0; run < runs; ++run) {
        SymbolLoader loader;
        QElapsedTimer clock;
        clock.start();
        const SymbolLoader::Outcome outcome = loader.readSymbolFile(file);
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (outcome != SymbolLoader::Outcome::Ok) {
            std::fprintf(stderr, "load failed: %s\n", qPrintable(loader.failureReason()));
            return 1;
        }
        int rows = 0;
        std::function<void(const VariableInfo &)> count = [&](const VariableInfo &v) {
            ++rows;
            for (const VariableInfo &e : v.elements)
                count(e);
            for (const VariableInfo &m : v.members)
                count(m);
        };
        for (const SourceFileEntry &f : loader.sourceFiles())
            for (const VariableInfo &v : f.variables)
                count(v);
        std::printf("%s: %d variables, %d rows, %.3f s (%.2f ms per row)\n", qPrintable(file),
                    loader.variableCount(), rows, seconds, rows ? seconds * 1000 / rows : 0.0);
    }
    return 0;
}
