// tenlarix-cli: the command-line front end.
//
//   tenlarix-cli symbols [--exact] [--debugger PROGRAM] FILE
//   tenlarix-cli capture ELF --var EXPR ... (see capturecommand.h)
//   tenlarix-cli serve ELF [--socket PATH] [link options] (see servecommand.h)
//   tenlarix-cli help | --help | --version
//
// Loads the symbol file FILE through the debugger exactly as the window does and prints the
// variable tree in the window's row order, one row a line, indented by two blanks per depth:
// a file row as its file name, any other row as name, type, size and address (8 hexadecimal
// digits) separated by tabs. --exact loads with the one-question-per-row dialogue instead of
// the fast load; both give the same tree. The last line is "N watchable variables" with the count
// the window shows. Failures go to standard error with a non-zero exit code (see ExitCode): no
// load that failed or stopped half-way ends with 0.

#include "capturecommand.h"
#include "cliexitcode.h"
#include "log.h"
#include "programversion.h"
#include "servecommand.h"
#include "sourcerevision.h"
#include "stopsignal.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const char kUsage[] = "usage: tenlarix-cli symbols [--exact] [--debugger PROGRAM] FILE\n"
                      "Loads the symbol file FILE (ELF/AXF with debug information) and prints\n"
                      "its variable tree. --exact asks the debugger one row at a time.\n";

const char kOtherCommands[] =
    "usage: tenlarix-cli help | --help | -h\n"
    "Prints this text.\n"
    "\n"
    "usage: tenlarix-cli --version\n"
    "Prints the version (and the source revision where the build knew it).\n"
    "\n"
    "Exit codes and examples: man tenlarix-cli\n";

int usageError(const QString &message)
{
    QTextStream err(stderr);
    if (!message.isEmpty())
        err << "tenlarix-cli: " << message << '\n';
    err << kUsage;
    return ExitUsage;
}

int runSymbols(const QStringList &args)
{
    QString debugger;
    QString file;
    bool exact = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--exact")) {
            exact = true;
        } else if (arg == QLatin1String("--debugger")) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("--debugger needs a program"));
            debugger = args.at(++i);
        } else if (arg.startsWith(QLatin1String("--")) && arg != QLatin1String("--")) {
            return usageError(QStringLiteral("unknown option ") + arg);
        } else if (file.isEmpty()) {
            file = arg == QLatin1String("--") && i + 1 < args.size() ? args.at(++i) : arg;
        } else {
            return usageError(QStringLiteral("more than one file given"));
        }
    }
    if (file.isEmpty())
        return usageError(QStringLiteral("no symbol file given"));

    QTextStream err(stderr);
    const QFileInfo info(file);
    if (info.isDir()) {
        err << "tenlarix-cli: " << file << ": is a directory, not a symbol file\n";
        return ExitFileError;
    }
    if (!info.isFile()) {
        err << "tenlarix-cli: " << file << ": no such file\n";
        return ExitFileError;
    }

    auto owned = std::make_unique<SymbolLoader>();
    SymbolLoader &loader = *owned;
    loader.setDebuggerProgram(debugger);
    loader.setExactLoad(exact);
    // Ctrl-C or SIGTERM cancels the load like the window's Cancel: the debugger ends and the
    // load's temporary files go. The load handles events while it waits and at least every
    // 50 ms while it analyses.
    StopSignal::install();
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, [&loader] {
        if (StopSignal::received())
            loader.cancelLoad();
    });
    stopWatch.start(50);
    const SymbolLoader::Outcome outcome = loader.readSymbolFile(file);
    stopWatch.stop();
    if (StopSignal::received()) {
        err << "tenlarix-cli: stopped by signal " << StopSignal::received()
            << " during the load; no tree printed\n";
        // As a shell reports a process a signal ended.
        return 128 + StopSignal::received();
    }
    switch (outcome) {
    case SymbolLoader::Outcome::DebuggerFailed:
        err << "tenlarix-cli: cannot run the debugger: " << loader.failureReason() << '\n';
        return ExitDebuggerFailed;
    case SymbolLoader::Outcome::FileRejected:
        err << "tenlarix-cli: the debugger cannot read " << file << ": " << loader.failureReason()
            << '\n';
        return ExitFileError;
    case SymbolLoader::Outcome::NoDebugInformation:
        err << "tenlarix-cli: " << file
            << ": the file holds no debug information; build it with -g (and do not strip it)\n";
        return ExitNoDebugInformation;
    case SymbolLoader::Outcome::DebuggerError:
        err << "tenlarix-cli: cannot list the variables of " << file << ": "
            << loader.failureReason() << '\n';
        return ExitFileError;
    case SymbolLoader::Outcome::DebuggerSilent:
        err << "tenlarix-cli: " << file << ": " << loader.failureReason() << '\n';
        return ExitDebuggerFailed;
    default:
        break;
    }

    // The lines of the tree the window builds, printed as they are made: a large firmware's
    // rows are not built first.
    QTextStream out(stdout);
    VariableTreeBuilder::forEachTreeLine(loader.sourceFiles(),
                                         [&out](const QString &line) { out << line << '\n'; });
    out << loader.variableCount() << " watchable variables\n";
    out.flush();
    // A large firmware's tree is hundreds of thousands of entries, and freeing them one by one
    // takes longer than printing them (0.4 s for 186,000 rows). The process ends right after
    // this and the system takes the memory back at once, so the loader, whose debugger has
    // quit, is left standing.
    owned.release();

    if (outcome == SymbolLoader::Outcome::DebuggerEnded) {
        err << "tenlarix-cli: " << loader.failureReason() << "; the tree is incomplete\n";
        return ExitDebuggerEnded;
    }
    return ExitOk;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setLogEnabled(false);
    QStringList args = app.arguments();
    args.removeFirst();
    if (args.isEmpty())
        return usageError(QString());
    const QString command = args.takeFirst();
    if (command == QLatin1String("-h") || command == QLatin1String("--help") ||
        command == QLatin1String("help")) {
        QTextStream(stdout) << kUsage << '\n'
                            << CaptureCommand::Usage << '\n'
                            << ServeCommand::Usage << '\n'
                            << kOtherCommands;
        return ExitOk;
    }
    if (command == QLatin1String("--version")) {
        QTextStream(stdout) << programVersionText(QStringLiteral("tenlarix-cli"),
                                                  QStringLiteral(TENLARIX_REVISION))
                            << '\n';
        return ExitOk;
    }
    if (command == QLatin1String("capture"))
        return CaptureCommand::run(args);
    if (command == QLatin1String("serve"))
        return ServeCommand::run(args);
    if (command != QLatin1String("symbols"))
        return usageError(QStringLiteral("unknown command ") + command);
    return runSymbols(args);
}
