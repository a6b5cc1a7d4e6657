/*
 * Runs one capture without a window, from the command line to an exit code. run() parses the
 * options, loads the symbols into a tree model, turns the expressions into the channels of the
 * shared table, opens the output and then the probe, and finally polls the table's store while a
 * sampling thread works. The order matters, since a stage uses what the earlier ones left behind.
 * The position of an expression in the option list is also its channel index, which the trigger
 * lookup and the list of unsampled variables rely on. A stage that fails reports on standard error
 * and hands back the code that ends the run.
 */
#include "capturecommand.h"

#include "captureoutput.h"
#include "cliexitcode.h"
#include "headlesslinkoptions.h"
#include "io/workspace.h"
#include "log.h"
#include "platform.h"
#include "sampling/capturebudget.h"
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/hssthread.h"
#include "sampling/probelibrary.h"
#include "sampling/probelink.h"
#include "sampling/samplingsession.h"
#include "startupsettings.h"
#include "stopsignal.h"
#include "symbols/expressionresolver.h"
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/variableresolver.h"
#include "symbols/variabletreebuilder.h"
#include "triggeredcapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardItemModel>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace CaptureCommand {

// Printed whole after the message of a usage error, see usageError().
const char Usage[] =
    "usage: tenlarix-cli capture ELF --var EXPR [--var EXPR ...] [--seconds S]\n"
    "       tenlarix-cli capture [ELF] --workspace FILE [--var EXPR ...] [--seconds S]\n"
    "                            [--out FILE.csv] [--hex] [--link jlink|qemu|gdb]\n"
    "                            [--device NAME] [--speed KHZ] [--rate HZ] [--firmware FILE]\n"
    "                            [--gdb-server HOST:PORT|DEVICE] [--gdb-halt] [--verbose]\n"
    "                            [--memory-budget MB] [--rolling]\n"
    "                            [--trigger EXPR --level L [--edge rising|falling|both]\n"
    "                             [--hysteresis H] --pre N --samples M]\n"
    "Samples the variables EXPR (a variable, a member path such as motor.speed, an array\n"
    "element such as buf[3], or a C expression the debugger evaluates to a variable at a\n"
    "fixed address, such as *(uint32_t *)0x40011000) of the firmware ELF through the probe\n"
    "at HZ records per second (1000, 2000, 5000 or 10000), for S seconds or until\n"
    "interrupted, and writes the capture as CSV to FILE or to standard output as records\n"
    "arrive (times in ms; in us, marked by a first header field |us, above 1000 Hz). Link,\n"
    "device, speed and rate default to the settings file; a rate above the probe's maximum\n"
    "is refused. The gdb\n"
    "link talks to a GDB server (default localhost:3333); --gdb-halt stops the core for\n"
    "every sample, for servers that cannot read a running core (intrusive).\n"
    "The start sequence's log goes to standard error; --verbose adds the debugger's\n"
    "dialogue.\n"
    "With --trigger, writes only the N records before the first edge of EXPR through L\n"
    "(once N records precede it), the trigger record and the M - 1 after it, then ends;\n"
    "exit code 11 when the capture ends without a trigger.\n"
    "The records not yet written may hold MB MiB of memory (default: the settings file's\n"
    "budget, half the machine's memory without one); at the budget the capture stops with\n"
    "exit code 13, or with --rolling drops the oldest unwritten records and goes on.\n"
    "With --workspace, the symbol file, the ticked rows and the link settings of a workspace\n"
    "saved by the window stand for the options not given.\n";

namespace {

// How often the capture loop looks at the clock, the signals and new records.
constexpr int PollMs = 20;

// What parse() gathers. The trigger fields stay text until parseTrigger() checks them together,
// because the options may come in any order and an empty text means not given. detector and window
// are filled together and only for a triggered capture, so run() tests detector to choose between
// the two ways of writing.
struct Options
{
    QString elf;
    QStringList vars;
    double seconds = -1; // < 0: until interrupted
    QString out;
    bool hex = false;
    bool verbose = false; // echo the debugger's transcript too
    HeadlessLinkOptions link;
    QString firmware;
    QString debugger;
    QString workspace; // a workspace file giving what the options leave out
    // Triggered capture (trigger empty: none).
    QString trigger;
    QString level;
    QString edge;
    QString hysteresis;
    QString pre;
    QString samples;
    std::optional<TriggerDetector> detector;
    std::optional<TriggerWindow> window;
};

// Messages go to standard error because standard output may carry the CSV. The stream is buffered
// and a '\n' does not flush it, so flush() is needed before a long wait, or the text shows up
// late.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Returns the exit code so that a check can report and leave in one statement.
int usageError(const QString &message)
{
    err() << "tenlarix-cli capture: " << message << '\n' << Usage;
    err().flush();
    return ExitUsage;
}

bool isTriggerOption(const QString &arg)
{
    for (const char *name :
         {"--trigger", "--level", "--edge", "--hysteresis", "--pre", "--samples"}) {
        if (arg == QLatin1String(name))
            return true;
    }
    return false;
}

// The two arrays are parallel: names[i] fills field[i]. A new trigger option has to be added to
// both, to the loop bound and to isTriggerOption(). A repeated option overwrites the earlier
// value.
void triggerOption(const QString &arg, const QString &v, Options &o)
{
    QString *field[] = {&o.trigger, &o.level, &o.edge, &o.hysteresis, &o.pre, &o.samples};
    const char *names[] = {"--trigger", "--level", "--edge", "--hysteresis", "--pre", "--samples"};
    for (int i = 0; i < 6; ++i) {
        if (arg == QLatin1String(names[i]))
            *field[i] = v;
    }
}

// Checks the trigger options and builds the detector and the window; the trigger's
// expression is sampled even when no --var names it.
int parseTrigger(Options &o)
{
    // Joining the other texts tells in one test whether any of them was given without a trigger.
    if (o.trigger.isEmpty()) {
        if (!(o.level + o.edge + o.hysteresis + o.pre + o.samples).isEmpty())
            return usageError(QStringLiteral("--level, --edge, --hysteresis, --pre and "
                                             "--samples need --trigger"));
        return ExitOk;
    }
    bool ok = false;
    const double level = o.level.toDouble(&ok);
    if (o.level.isEmpty() || !ok || !std::isfinite(level))
        return usageError(QStringLiteral("--trigger needs --level with a number"));
    double hysteresis = 0;
    if (!o.hysteresis.isEmpty()) {
        hysteresis = o.hysteresis.toDouble(&ok);
        // Written as !(hysteresis >= 0) so that NaN, which fails each comparison, is refused along
        // with negative numbers.
        if (!ok || !(hysteresis >= 0) || !std::isfinite(hysteresis))
            return usageError(QStringLiteral("--hysteresis needs a number >= 0, not ") +
                              o.hysteresis);
    }
    TriggerDetector::Edge edge = TriggerDetector::Edge::Rising;
    if (o.edge == QLatin1String("falling"))
        edge = TriggerDetector::Edge::Falling;
    else if (o.edge == QLatin1String("both"))
        edge = TriggerDetector::Edge::Both;
    else if (!o.edge.isEmpty() && o.edge != QLatin1String("rising"))
        return usageError(QStringLiteral("--edge is rising, falling or both, not ") + o.edge);
    const qlonglong pre = o.pre.toLongLong(&ok);
    if (o.pre.isEmpty() || !ok || pre < 0)
        return usageError(QStringLiteral("--trigger needs --pre with a number >= 0"));
    const qlonglong samples = o.samples.toLongLong(&ok);
    if (o.samples.isEmpty() || !ok || samples < 1)
        return usageError(QStringLiteral("--trigger needs --samples with a number >= 1"));
    // Reached only with all values checked, so the limits TriggerWindow puts on pre and samples
    // change nothing here.
    o.detector.emplace(edge, level, hysteresis);
    o.window.emplace(pre, samples);
    return ExitOk;
}

// Parses args into options; returns ExitOk or the usage error's code.
int parse(const QStringList &args, Options &o)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        // Steps i onto the value and returns it. It must run once per option and only after
        // hasValue was tested: a second call would swallow the next argument, and a call at the
        // end would read past the list.
        auto value = [&]() { return args.at(++i); };
        if (arg == QLatin1String("--hex")) {
            o.hex = true;
        } else if (arg == QLatin1String("--verbose")) {
            o.verbose = true;
        } else if (arg == QLatin1String("--gdb-halt")) {
            o.link.gdbHalt = true;
        } else if (HeadlessLinkOptions::takesValue(arg)) {
            if (!hasValue)
                return usageError(arg + QStringLiteral(" needs a value"));
            const QString problem = o.link.set(arg, value());
            if (!problem.isEmpty())
                return usageError(problem);
        } else if (arg == QLatin1String("--rolling")) {
            o.link.rolling = true;
        } else if (arg == QLatin1String("--var") || arg == QLatin1String("--seconds") ||
                   arg == QLatin1String("--out") || arg == QLatin1String("--firmware") ||
                   arg == QLatin1String("--debugger") || arg == QLatin1String("--workspace") ||
                   isTriggerOption(arg)) {
            // Only the presence of a next argument is tested, not its look: "--var --hex" takes
            // "--hex" as the expression and does not switch hex on.
            if (!hasValue)
                return usageError(arg + QStringLiteral(" needs a value"));
            const QString v = value();
            bool ok = true;
            if (isTriggerOption(arg)) {
                triggerOption(arg, v, o);
            } else if (arg == QLatin1String("--var")) {
                o.vars << v;
            } else if (arg == QLatin1String("--seconds")) {
                o.seconds = v.toDouble(&ok);
                // The negated comparison refuses NaN as well as zero and negative numbers, which
                // matters because a negative value stands for no time limit.
                if (!ok || !(o.seconds > 0))
                    return usageError(QStringLiteral("--seconds needs a positive number, not ") +
                                      v);
            } else if (arg == QLatin1String("--out")) {
                o.out = v;
            } else if (arg == QLatin1String("--firmware")) {
                o.firmware = v;
            } else if (arg == QLatin1String("--debugger")) {
                o.debugger = v;
            } else {
                // Only --workspace is left of the names the outer condition lets in. The file is
                // not read yet, so that options after it on the command line still win.
                o.workspace = v;
            }
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option ") + arg);
        } else if (o.elf.isEmpty()) {
            o.elf = arg;
        } else {
            return usageError(QStringLiteral("more than one symbol file given"));
        }
    }
    if (!o.workspace.isEmpty()) {
        // What the command line says wins; the workspace fills in the rest.
        Workspace w;
        QString error;
        if (!Workspace::load(o.workspace, &w, &error)) {
            err() << "tenlarix-cli: cannot read the workspace " << o.workspace << ": " << error
                  << '\n';
            return ExitFileError;
        }
        if (o.elf.isEmpty())
            o.elf = w.symbolFile;
        // The ticked rows count only when no --var was given: a single --var replaces the
        // workspace's whole list instead of adding to it.
        if (o.vars.isEmpty()) {
            for (const Workspace::Row &row : w.rows) {
                if (row.checked)
                    o.vars << row.expression;
            }
        }
        HeadlessLinkOptions &link = o.link;
        if (link.link.isEmpty())
            link.link = w.linkType;
        if (link.device.isEmpty())
            link.device = w.core;
        // A speed of zero or less stands for not given.
        if (link.speed <= 0)
            link.speed = w.linkSpeed;
        if (link.gdbServer.isEmpty())
            link.gdbServer = w.gdbServer;
        // A flag cannot tell "not given" from "off", so the two are joined: either the command
        // line or the workspace can switch halting on, and neither can switch it off for the
        // other.
        link.gdbHalt = link.gdbHalt || w.gdbHalt;
    }
    // Checked after the merge, so that link values from the workspace go through the same test as
    // those from the command line.
    const QString linkProblem = o.link.check();
    if (!linkProblem.isEmpty())
        return usageError(linkProblem);
    if (o.elf.isEmpty())
        return usageError(QStringLiteral("no symbol file given"));
    // This form, used for each stage, relies on ExitOk being zero: any other code is passed
    // straight up.
    if (const int code = parseTrigger(o))
        return code;
    if (o.vars.isEmpty())
        return usageError(QStringLiteral("no --var given"));
    // Compared in normalized form, so that two spellings of one expression count as the same
    // variable.
    QStringList keys;
    for (const QString &var : o.vars) {
        const QString key = VariableResolver::normalized(var);
        if (keys.contains(key))
            return usageError(QStringLiteral("--var ") + var + QStringLiteral(" given twice"));
        keys << key;
    }
    // Added after the duplicate test, since a trigger that repeats a --var is allowed and shares
    // that channel. Otherwise it becomes the last channel. Either way o.vars now holds the
    // trigger, which the search in run() needs in order to end.
    if (!o.trigger.isEmpty() && !keys.contains(VariableResolver::normalized(o.trigger)))
        o.vars << o.trigger;
    return ExitOk;
}

// Reads the symbols through the debugger and fills model with the variable tree that
// buildChannels() searches. Each failed outcome gets its own message, while several share an exit
// code: a rejected file and a failed variable listing both return ExitFileError, as a missing file
// does.
int loadSymbols(const Options &o, SymbolLoader &loader, SelectiveEditableModel &model)
{
    const QFileInfo info(o.elf);
    if (!info.exists()) {
        err() << "tenlarix-cli: " << o.elf << ": no such file\n";
        return ExitFileError;
    }
    if (info.isDir()) {
        err() << "tenlarix-cli: " << o.elf << ": is a directory, not a symbol file\n";
        return ExitFileError;
    }
    // Set before the read, which is what runs the debugger.
    loader.setDebuggerProgram(o.debugger);
    switch (loader.readSymbolFile(o.elf)) {
    case SymbolLoader::Outcome::DebuggerFailed:
        err() << "tenlarix-cli: cannot run the debugger: " << loader.failureReason() << '\n';
        return ExitDebuggerFailed;
    case SymbolLoader::Outcome::FileRejected:
        err() << "tenlarix-cli: the debugger cannot read " << o.elf << ": "
              << loader.failureReason() << '\n';
        return ExitFileError;
    case SymbolLoader::Outcome::NoDebugInformation:
        err() << "tenlarix-cli: " << o.elf
              << ": the file holds no debug information; build it with -g (and do not strip it)\n";
        return ExitNoDebugInformation;
    case SymbolLoader::Outcome::DebuggerEnded:
        err() << "tenlarix-cli: " << loader.failureReason() << "; the symbol load is incomplete\n";
        return ExitDebuggerEnded;
    case SymbolLoader::Outcome::DebuggerError:
        err() << "tenlarix-cli: cannot list the variables of " << o.elf << ": "
              << loader.failureReason() << '\n';
        return ExitFileError;
    case SymbolLoader::Outcome::DebuggerSilent:
        err() << "tenlarix-cli: " << o.elf << ": " << loader.failureReason() << '\n';
        return ExitDebuggerFailed;
    // The outcomes not named above count as loaded and go on to the tree.
    default:
        break;
    }
    VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
    return ExitOk;
}

// Ticks the rows the expressions name and builds the channels in the order given.
int buildChannels(const Options &o, QStandardItemModel &model, QVector<SampleChannel> &channels)
{
    // Three passes: find a tree row or a debugger result for each expression, tick the rows found
    // and collect them as channels, then put the channels back into the order of o.vars. A single
    // expression that cannot be resolved ends the function before anything is ticked or the
    // channel list is touched.
    const VariableResolver resolver(model);
    QList<QModelIndex> rows;
    // An expression no tree row holds (an element of a long array, a register by its address)
    // is resolved by the debugger; its channel takes the place it was given in.
    ExpressionResolver expressions;
    expressions.setDebuggerProgram(o.debugger);
    // Keyed by the position in o.vars. That is also the position in rows, because each pass of the
    // loop that goes on appends exactly one entry there.
    QHash<int, SampleChannel> typed;
    for (int i = 0; i < o.vars.size(); ++i) {
        const QString &var = o.vars.at(i);
        const VariableResolver::Resolution r = resolver.resolve(var);
        if (r.result == VariableResolver::Result::Found) {
            rows << r.nameIndex;
            continue;
        }
        if (r.result == VariableResolver::Result::NotFound ||
            r.result == VariableResolver::Result::NoAddress) {
            // Opened at the first expression that needs it and then reused, so a list the tree can
            // answer alone never opens this second resolver.
            if (!expressions.isOpen() && !expressions.open(o.elf)) {
                err() << "tenlarix-cli: cannot evaluate " << var << ": " << expressions.error()
                      << '\n';
                return ExitVariable;
            }
            const ExpressionResolution e = expressions.resolve(var);
            if (e.ok()) {
                SampleChannel channel;
                channel.expression = e.expression;
                channel.name = e.expression;
                channel.typeName = e.typeName;
                channel.size = e.size;
                channel.address = e.address;
                channel.type = e.type;
                typed.insert(i, channel);
                // An invalid index holds the place, so that later rows keep their positions; the
                // last loop takes it as the sign to look in typed.
                rows << QModelIndex();
                continue;
            }
            // A name that is nowhere keeps the tree's word for it and its close matches.
            if (r.result == VariableResolver::Result::NotFound &&
                e.refusal != ExpressionResolution::NotEvaluated) {
                err() << "tenlarix-cli: " << var << ": " << expressionRefusalText(e) << '\n';
                if (!r.closeMatches.isEmpty())
                    err() << "  close matches: " << r.closeMatches.join(QStringLiteral(", "))
                          << '\n';
                return ExitVariable;
            }
            // Here the debugger could not evaluate the name either, so both reasons are printed,
            // the tree's first.
            if (r.result == VariableResolver::Result::NotFound) {
                err() << "tenlarix-cli: " << r.reason << '\n'
                      << "  " << expressionRefusalText(e) << '\n';
                if (!r.closeMatches.isEmpty())
                    err() << "  close matches: " << r.closeMatches.join(QStringLiteral(", "))
                          << '\n';
                return ExitVariable;
            }
        }
        // Reached when the tree gave a result other than the three handled above, or when it found
        // no address and the debugger could not help; the tree's reason is the one to show.
        err() << "tenlarix-cli: " << r.reason << '\n';
        if (!r.closeMatches.isEmpty())
            err() << "  close matches: " << r.closeMatches.join(QStringLiteral(", ")) << '\n';
        return ExitVariable;
    }
    // The tick is how a row is chosen for collectCheckedChannels(); the invalid placeholders have
    // no item to tick.
    for (const QModelIndex &index : rows) {
        if (index.isValid())
            model.itemFromIndex(index)->setCheckState(Qt::Checked);
    }
    QVector<SampleChannel> inTreeOrder;
    collectCheckedChannels(&model, QModelIndex(), inTreeOrder);
    // The collected channels come in tree order, so they are looked up again by expression. With
    // "--var b --var a" and a above b in the tree, the collection holds a, b, and the loop below
    // delivers b, a.
    QHash<QString, SampleChannel> byExpression;
    for (const SampleChannel &channel : inTreeOrder)
        byExpression.insert(channel.expression, channel);
    channels.clear();
    for (int i = 0; i < rows.size(); ++i) {
        const QModelIndex &index = rows.at(i);
        SampleChannel channel = index.isValid()
            ? byExpression.value(index.data(VariableTreeBuilder::ExpressionRole).toString())
            : typed.value(i);
        channel.valueItem = nullptr; // no window: nothing shows the newest value
        channels << channel;
    }
    return ExitOk;
}

} // namespace

// Returns the process's exit code. Up to the start of sampling a failure returns at once; after
// it, failures only end the loop, so that the output is still finished and summed up before the
// code is chosen.
int run(const QStringList &args)
{
    Options o;
    if (const int code = parse(args, o))
        return code;
    // The debugger's dialogue runs to thousands of lines: only on request.
    setLogEcho(o.verbose);

    SymbolLoader loader;
    SelectiveEditableModel model;
    if (const int code = loadSymbols(o, loader, model))
        return code;
    // Back on before the probe is opened, because the log of the start sequence belongs on
    // standard error even without --verbose.
    setLogEcho(true);

    ChannelTable &table = channelTable();
    if (const int code = buildChannels(o, model, table.channels))
        return code;

    // A reader that closes the pipe ends the capture as a failed write, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // The output is made (and the header written) before the target is touched, so that an
    // output that cannot be written is refused up front.
    const ProbeStartSettings settings = o.link.startSettings(
        readStartupSettings(settingsFilePath()), o.firmware.isEmpty() ? o.elf : o.firmware);
    CaptureOutput output(table, o.out, o.hex, settings.periodUs());
    if (!output.open()) {
        err() << "tenlarix-cli: cannot write "
              << (o.out.isEmpty() ? QStringLiteral("standard output") : o.out) << ": "
              << output.errorString() << '\n';
        return ExitOutput;
    }

    // From here the output exists, so the error exits before sampling discard it: no record was
    // taken that would be worth keeping.
    ProbeLink link;
    const ProbeOutcome opened = link.open(settings);
    if (!opened.ok()) {
        err() << "tenlarix-cli: " << opened.title << ": " << QString(opened.text).remove('\r')
              << '\n';
        output.discard();
        return ExitProbeOpen;
    }
    const ProbeOutcome started = link.start(settings, table);
    if (!started.ok()) {
        err() << "tenlarix-cli: " << started.title << ": " << QString(started.text).remove('\r')
              << '\n';
        output.discard();
        return ExitProbeStart;
    }
    // The probe takes the channels from the front of the list, so the ones left out are its tail:
    // with 12 variables and 10 registered, those at index 10 and 11 are named. The capture goes on
    // without them.
    if (started.droppedChannels > 0) {
        err() << "tenlarix-cli: the probe samples " << started.registeredChannels
              << " variables at most; not sampled:";
        for (const QString &var : o.vars.mid(started.registeredChannels))
            err() << ' ' << var;
        err() << '\n';
    }
    // Flushed before the loop, which may run for hours and prints nothing itself.
    err().flush();

    StopSignal::install();
    std::unique_ptr<TriggeredCapture> triggered;
    if (o.detector) {
        int channel = 0;
        // Ends without a bounds test because parse() made sure that o.vars holds the trigger. The
        // index found is the channel index too, as buildChannels() keeps the order.
        while (VariableResolver::normalized(o.vars.at(channel)) !=
               VariableResolver::normalized(o.trigger))
            ++channel;
        // A trigger among the variables the probe left out would never see a sample, so the
        // capture is refused instead of waiting for it.
        if (channel >= started.registeredChannels) {
            err() << "tenlarix-cli: the trigger " << o.trigger << " is not sampled\n";
            link.close();
            output.discard();
            return ExitProbeStart;
        }
        triggered = std::make_unique<TriggeredCapture>(channel, *o.detector, *o.window);
    }
    const StartupSettings stored = readStartupSettings(settingsFilePath());
    // The budget and the rolling mode are set before the thread starts, so that they hold from the
    // first record.
    CaptureBudget::apply(table.store, o.link.memoryBudgetMB(stored), o.link.rollingCapture(stored));
    SamplingSession session(table, link);
    CHSSThread *thread = session.createThread();
    // Set by the sampling thread and read by the loop below, hence atomic.
    std::atomic<bool> readFailed {false};
    std::atomic<bool> budgetReached {false};
    // A direct connection runs the lambda at once in the thread that emits, without waiting for an
    // event loop. Both connections are made before startThread(), so that a failure at the very
    // first read is not missed.
    QObject::connect(
        thread, &CHSSThread::hss_thread_break, thread, [&readFailed] { readFailed = true; },
        Qt::DirectConnection);
    QObject::connect(
        thread, &CHSSThread::hss_budget_reached, thread, [&budgetReached] { budgetReached = true; },
        Qt::DirectConnection);
    session.startThread();

    QElapsedTimer clock;
    clock.start();
    // Rounded to whole milliseconds: 1.5 s gives 1500. The value -1 means no limit.
    const qint64 limitMs = o.seconds > 0 ? qint64(o.seconds * 1000.0 + 0.5) : -1;
    // Ends on the first of: a stop signal, a failed read, the memory budget, the time limit, an
    // output error or a complete triggered window. The conditions are looked at once per pass, so
    // the capture can overrun the time limit by about PollMs plus the time a write takes.
    while (!StopSignal::received() && !readFailed && !budgetReached &&
           (limitMs < 0 || clock.elapsed() < limitMs) && output.ok() &&
           !(triggered && triggered->done())) {
        // No event loop runs in this function, so events queued for this thread are delivered
        // here.
        QCoreApplication::processEvents();
        QThread::msleep(PollMs);
        // A triggered capture writes through its own poll(), which decides what belongs to the
        // window; otherwise the new records go straight out.
        if (triggered)
            triggered->poll(table.store, output);
        else
            output.writeNew();
    }
    if (readFailed || budgetReached)
        session.breakSampling();
    else
        session.stopSampling();
    // The records that arrived while sampling stopped may complete the window.
    if (triggered && !readFailed)
        triggered->poll(table.store, output);
    // Taken after sampling has been ended, so the time reported includes the stopping.
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (StopSignal::received())
        err() << "tenlarix-cli: stopped by signal " << StopSignal::received() << " after "
              << seconds << " s\n";

    int code = ExitOk;
    // A failed finish() sets the code but does not return, so that the summary and the count of
    // dropped records are still printed.
    if (!output.finish()) {
        err() << "tenlarix-cli: cannot write "
              << (o.out.isEmpty() ? QStringLiteral("standard output") : o.out) << ": "
              << output.errorString() << "; the capture ends here";
        // keptPath() is empty when there is no file to point to, and the hint is then left out.
        if (!output.keptPath().isEmpty())
            err() << "; the " << output.rowsWritten() << " rows written so far are in "
                  << QDir::toNativeSeparators(output.keptPath());
        err() << '\n';
        code = ExitOutput;
    }
    for (const QString &line : output.summary().lines())
        err() << line << '\n';
    err().flush();
    if (output.droppedRecords() > 0) {
        err() << "tenlarix-cli: rolling capture: the oldest " << output.droppedRecords()
              << " records were dropped at the memory budget before they were written\n";
        err().flush();
    }
    // The first return from here on decides when several things happened: the budget counts only
    // if the output was finished, a failed read counts whatever code holds, and a missing trigger
    // again needs a good output. An output error alone is returned at the end.
    if (budgetReached && code == ExitOk) {
        err() << "tenlarix-cli: the capture reached its memory budget of "
              << table.store.memoryBudget() / CaptureBudget::BytesPerMB << " MB and stopped; the "
              << output.rowsWritten() << " rows until then are written\n";
        err().flush();
        return ExitMemoryBudget;
    }
    if (readFailed) {
        err() << "tenlarix-cli: a probe read failed; the capture holds the samples until then\n";
        err().flush();
        return ExitReadError;
    }
    // A time limit or a stop signal that comes before any trigger ends here too, so a script can
    // tell an empty capture from a finished one.
    if (code == ExitOk && triggered && !triggered->triggered()) {
        err() << "tenlarix-cli: no trigger on " << o.trigger << '\n';
        err().flush();
        return ExitNoTrigger;
    }
    return code;
}

} // namespace CaptureCommand
