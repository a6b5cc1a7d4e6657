/*
 * Runs the headless server command from its arguments to its exit code. The arguments are parsed
 * and joined with the stored settings, the symbol file is loaded into a target, and a socket
 * server then answers requests through a method table bound to that target. Control stays in the
 * Qt event loop until a timer sees a stop signal, after which the server and any running sampling
 * are shut down. Each step before the loop can end the command with its own message and exit code.
 */
#include "servecommand.h"

#include "cliexitcode.h"
#include "headlesslinkoptions.h"
#include "log.h"
#include "platform.h"
#include "rpc/rpcheadlesstarget.h"
#include "rpc/rpcmethods.h"
#include "rpc/rpcrunstate.h"
#include "rpc/rpcserver.h"
#include "sampling/channeltable.h"
#include "sampling/probelibrary.h"
#include "startupsettings.h"
#include "stopsignal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include <csignal>

namespace ServeCommand {

const char Usage[] =
    "usage: tenlarix-cli serve ELF [--socket PATH] [--link jlink|qemu|gdb] [--device NAME]\n"
    "                          [--speed KHZ] [--rate HZ] [--firmware FILE]\n"
    "                          [--gdb-server HOST:PORT|DEVICE] [--gdb-halt]\n"
    "                          [--memory-budget MB] [--rolling] [--verbose]\n"
    "Loads the firmware ELF and serves JSON-RPC 2.0 (one object a line) on a Unix socket\n"
    "until interrupted: by default $XDG_RUNTIME_DIR/tenlarix/tenlarix-PID.sock, with\n"
    "tenlarix.sock beside it pointing at the newest server. The first output line names the\n"
    "socket. Scripts load symbol files, list and resolve variables, start and stop sampling,\n"
    "read values and samples, write values, reset the target and export the capture; see\n"
    "docs/rpc.md. Link, device, speed and rate (records per second: 1000, 2000, 5000 or\n"
    "10000) default to the settings file. A capture holds at most --memory-budget MB (or the\n"
    "settings' budget, half the machine's memory without one); at the budget it stops, or\n"
    "with --rolling drops its oldest records and goes on.\n";

namespace {

// How often the loop looks for a stop signal.
constexpr int SignalPollMs = 50;

// What the command line gave; an empty text means the option was absent.
struct Options
{
    QString elf;
    QString socket;
    HeadlessLinkOptions link;
    QString firmware;
    QString debugger;
    bool verbose = false;
};

// One stream shared by all messages. It buffers, so callers flush after writing.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usageError(const QString &message)
{
    err() << "tenlarix-cli serve: " << message << '\n' << Usage;
    err().flush();
    return ExitUsage;
}

// Fills o from the arguments and stops at the first problem, which is already printed when the
// code returns. Options and the symbol file may come in any order.
int parse(const QStringList &args, Options &o)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--verbose")) {
            o.verbose = true;
            continue;
        }
        if (arg == QLatin1String("--gdb-halt")) {
            o.link.gdbHalt = true;
            continue;
        }
        if (arg == QLatin1String("--rolling")) {
            o.link.rolling = true;
            continue;
        }
        // The link options check and store their own values; set() answers with a problem text,
        // empty when the value was taken.
        if (HeadlessLinkOptions::takesValue(arg)) {
            if (i + 1 >= args.size())
                return usageError(arg + QStringLiteral(" needs a value"));
            const QString problem = o.link.set(arg, args.at(++i));
            if (!problem.isEmpty())
                return usageError(problem);
            continue;
        }
        // Points at the field that takes the next argument; null means that arg is none of these
        // options.
        QString *text = nullptr;
        if (arg == QLatin1String("--socket"))
            text = &o.socket;
        else if (arg == QLatin1String("--firmware"))
            text = &o.firmware;
        else if (arg == QLatin1String("--debugger"))
            text = &o.debugger;
        if (text) {
            if (i + 1 >= args.size())
                return usageError(arg + QStringLiteral(" needs a value"));
            *text = args.at(++i);
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option ") + arg);
        } else if (o.elf.isEmpty()) {
            o.elf = arg;
        } else {
            return usageError(QStringLiteral("more than one symbol file given"));
        }
    }
    if (o.elf.isEmpty())
        return usageError(QStringLiteral("no symbol file given"));
    // Checked after the loop, when all the link options are known, so their order does not matter.
    const QString linkProblem = o.link.check();
    if (!linkProblem.isEmpty())
        return usageError(linkProblem);
    return ExitOk;
}

// The exit code of a failed first load, as the symbols command gives it.
int loadExitCode(const RpcError &error)
{
    // Missing or differently shaped data gives an empty text, which falls through to
    // ExitFileError.
    const QString outcome = error.data.toObject().value(QLatin1String("outcome")).toString();
    if (outcome == QLatin1String("DebuggerFailed") || outcome == QLatin1String("DebuggerSilent"))
        return ExitDebuggerFailed;
    if (outcome == QLatin1String("DebuggerEnded"))
        return ExitDebuggerEnded;
    if (outcome == QLatin1String("NoDebugInformation"))
        return ExitNoDebugInformation;
    return ExitFileError;
}

} // namespace

int run(const QStringList &args)
{
    Options o;
    // Relies on ExitOk being zero: any other code ends the command.
    if (const int code = parse(args, o))
        return code;
    const QFileInfo info(o.elf);
    if (!info.isFile()) {
        err() << "tenlarix-cli: " << o.elf << ": no such file\n";
        err().flush();
        return ExitFileError;
    }
    // The debugger's dialogue runs to thousands of lines: only on request.
    setLogEcho(o.verbose);
    const StartupSettings stored = readStartupSettings(settingsFilePath());
    // Without --firmware the ELF itself serves as the firmware; the second argument tells the
    // target whether one was named.
    RpcHeadlessTarget target(
        o.link.startSettings(stored, o.firmware.isEmpty() ? o.elf : o.firmware),
        !o.firmware.isEmpty(), o.debugger);
    // Set before the server exists, so the limits hold before any client can start sampling.
    target.setMemoryBudget(o.link.memoryBudgetMB(stored), o.link.rollingCapture(stored));
    RpcError error;
    int variables = 0;
    if (!target.loadSymbolFile(info.absoluteFilePath(), variables, error)) {
        err() << "tenlarix-cli: " << error.message << '\n';
        err().flush();
        return loadExitCode(error);
    }
    // From here on the log is echoed whether or not --verbose was given.
    setLogEcho(true);

    // Declared in order of dependence: the methods refer to target and state, the server to the
    // methods, and destruction runs the other way round.
    RpcRunState state;
    RpcMethods methods(target, state);
    RpcServer server(methods, channelTable(), state);
    QString reason;
    if (!server.start(o.socket, reason)) {
        err() << "tenlarix-cli: " << reason << '\n';
        err().flush();
        return ExitSocket;
    }
    // Printed only once the socket is open, and flushed so that a script reading through a pipe
    // sees it at once.
    QTextStream(stdout) << "listening on " << server.socketPath() << '\n' << Qt::flush;

    StopSignal::install();
    // Writing to a client that has hung up would otherwise end the process by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    QTimer signalPoll;
    // Polling lets quit() run from the event loop; it must not be called inside a signal handler.
    // A stop takes up to about 50 ms to be noticed.
    QObject::connect(&signalPoll, &QTimer::timeout, [] {
        if (StopSignal::received())
            QCoreApplication::quit();
    });
    signalPoll.start(SignalPollMs);
    QCoreApplication::exec();

    // The server stops while the methods and the target it uses still exist.
    server.stop();
    // A client may have left sampling running when the signal came.
    if (target.samplingActive())
        target.stopSampling();
    err() << "tenlarix-cli: stopped by signal " << StopSignal::received() << '\n';
    err().flush();
    return ExitOk;
}

} // namespace ServeCommand
