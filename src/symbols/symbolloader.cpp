/*
 * Loads the variables of a symbol file by driving a debugger session through a fixed sequence:
 * start, hand over the file, check for source files, list the variables, analyse their types,
 * quit. Each step sends a command and waits while events are processed, then reads the session's
 * latest reply, which the next command replaces. Failures end the session and leave an outcome
 * with a reason text. Because events run during the waits, a cancel can arrive in the middle of a
 * load; readSymbolFile() guards against a nested load and settles the final outcome.
 */
#include "symbolloader.h"

#include "fasttypeanalysis.h"
#include "gdbthread.h"
#include "log.h"
#include "micommand.h"
#include "mireply.h"
#include "typeanalyser.h"
#include "variablelistparser.h"
#include "variabletreebuilder.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

SymbolLoader::SymbolLoader(QObject *parent)
    : QObject(parent)
{
    connect(&m_session, &GdbSession::gdbThreadEnded, this, &SymbolLoader::gdbThreadEnded);
}

SymbolLoader::~SymbolLoader() = default;

void SymbolLoader::setDebuggerProgram(const QString &program)
{
    m_session.setDebuggerProgram(program);
}

void SymbolLoader::setSilenceLimit(int passes)
{
    m_session.setSilenceLimit(passes);
}

void SymbolLoader::setLoadingText(const QString &text)
{
    emit loadingTextChanged(text);
}

void SymbolLoader::killDebugger()
{
    m_session.kill();
}

// Words the failure from the session's end code, so it has to be called before the session is
// finished, as load() does. The thread can be null, which leaves the program name empty and
// selects the general "no debugger found" text.
QString SymbolLoader::debuggerFailureText() const
{
    const QString program = m_session.thread() ? m_session.thread()->program() : QString();
    switch (m_session.endCode()) {
    case CGDBThread::EndDebuggerMissing:
        return (program.isEmpty()
                    ? QStringLiteral("no debugger found (gdb, arm-none-eabi-gdb or gdb-multiarch)")
                    : QStringLiteral("debugger not found: ") + program) +
            QStringLiteral("; ") + debuggerInstallHint();
    case CGDBThread::EndNotStarted:
        return QStringLiteral("debugger did not start: ") + program;
    default:
        break;
    }
    return m_session.debuggerEnded()
        ? QStringLiteral("debugger ended without output (exit code %1)").arg(m_session.endCode())
        : QStringLiteral("debugger printed nothing");
}

QString SymbolLoader::debuggerInstallHint()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("put gdb.exe (the GNU debugger for ARM, arm-none-eabi-gdb) beside the "
                          "program or on PATH");
#else
    return QStringLiteral("install gdb-multiarch or arm-none-eabi-gdb on PATH (Debian, Ubuntu: "
                          "apt-get install gdb-multiarch)");
#endif
}

// Judges the session's latest reply, so it must directly follow the source file listing. A reply
// that cannot be read does not count as "no debug information".
bool SymbolLoader::symbolFileHasNoDebugInformation() const
{
    bool read = false;
    const QVariantMap fields = MiReply::resultFields(m_session.reply(), &read);
    return read && fields.value(QStringLiteral("files")).toList().isEmpty();
}

SymbolLoader::Outcome SymbolLoader::readSymbolFile(const QString &symbolFile)
{
    // The waits process events, so a second load could be asked for from inside this one; it
    // would pull the debugger away from under the running load.
    if (m_loading)
        return Outcome::None;
    m_loading = true;
    m_cancelRequested = false;
    Outcome outcome = load(symbolFile);
    // load() resets the count and adds the commands of the fast analysis; those sent through the
    // session are added here, once for every way load() can end.
    m_commandCount += m_session.commandCount();
    // Killing the debugger makes load() return whatever failure it ran into, or even a result if
    // the cancel came late. The cancel overrides that outcome, its reason and the variables read
    // so far.
    if (m_cancelRequested) {
        m_session.finish();
        m_sourceFiles.clear();
        m_variableCount = 0;
        m_failureReason = QStringLiteral("the load was cancelled");
        writeLog(QStringLiteral("Symbol file load cancelled: %1\r\n").arg(m_symbolFile));
        m_outcome = outcome = Outcome::Cancelled;
    }
    m_cancelRequested = false;
    m_loading = false;
    return outcome;
}

void SymbolLoader::cancelLoad()
{
    // Outside a load there is nothing to stop, and a second request changes nothing. The call
    // itself does not wait: the killed debugger ends the running wait, and readSymbolFile()
    // reports the cancel once load() has returned.
    if (!m_loading || m_cancelRequested)
        return;
    m_cancelRequested = true;
    m_session.kill();
}

// Runs the steps in order and returns at the first failure. Each return after the session has
// started goes through finish(), either here or in quit(), unanswered() or answeredWithError(); a
// new return has to do the same.
SymbolLoader::Outcome SymbolLoader::load(const QString &symbolFile)
{
    m_sourceFiles.clear();
    m_variableCount = 0;
    m_failureReason.clear();
    m_commandCount = 0;
    // An absolute path keeps the file's meaning independent of the debugger's working directory.
    m_symbolFile = symbolFile.isEmpty() ? symbolFile : QFileInfo(symbolFile).absoluteFilePath();

    // The debugger would take a directory, say so and go on with nothing to read.
    if (!m_symbolFile.isEmpty() && QFileInfo(m_symbolFile).isDir()) {
        m_failureReason = m_symbolFile + QStringLiteral(": is a directory, not a symbol file");
        m_outcome = Outcome::FileRejected;
        return m_outcome;
    }

    m_session.start();
    setLoadingText(QStringLiteral("start reading..."));
    m_session.waitGdbReply();
    // No output at all means the debugger could not be used. Output without a complete reply is a
    // different failure, handled below by unanswered().
    if (m_session.reply().isEmpty()) {
        writeLog(QStringLiteral("gdb Error\r\n"));
        m_failureReason = debuggerFailureText();
        writeLog(m_failureReason + QStringLiteral("\r\n"));
        m_session.kill();
        m_session.finish();
        m_outcome = Outcome::DebuggerFailed;
        return m_outcome;
    }
    if (!m_session.replyComplete())
        return unanswered(QStringLiteral("start-up"));

    // The file goes over as a command: its result record says whether the debugger read it.
    if (!ask(MiCommand::line(QStringLiteral("-file-exec-and-symbols"), {m_symbolFile})))
        return unanswered(QStringLiteral("-file-exec-and-symbols"));
    // On a refusal symbolFileAccepted() has already sent "quit", so just the session is finished
    // here.
    if (!symbolFileAccepted()) {
        m_session.finish();
        m_outcome = Outcome::FileRejected;
        return m_outcome;
    }
    // A damaged file can still be taken (^done) with the debugger's errors on its log stream
    // ("Dwarf Error: ..."): what it lists then is only part of the file. Its warnings
    // ("warning: ...") are no such failure.
    for (const QString &record : MiReply::streamRecords(m_session.reply(), QLatin1Char('&'))) {
        // Blank records are skipped. A record "warning: x" is logged and the load goes on, while
        // "Dwarf Error: x" ends it with DebuggerError.
        const QString message = record.trimmed();
        if (message.isEmpty())
            continue;
        if (message.startsWith(QLatin1String("warning:"))) {
            writeLog(QStringLiteral("Debugger warning on %1: %2\r\n").arg(m_symbolFile, message));
            continue;
        }
        m_failureReason = QStringLiteral("debugger could not read all of the file: ") + message;
        m_sourceFiles.clear();
        quit();
        m_outcome = Outcome::DebuggerError;
        return m_outcome;
    }

    // A file without debug information has no source file.
    if (!ask(QStringLiteral("-file-list-exec-source-files")))
        return unanswered(QStringLiteral("-file-list-exec-source-files"));
    if (MiReply::resultClass(m_session.reply()) != QLatin1String("done"))
        return answeredWithError(QStringLiteral("-file-list-exec-source-files"));
    if (symbolFileHasNoDebugInformation()) {
        // The reason is set before quit(), as quit() waits for a further reply.
        m_failureReason = QStringLiteral("no debug information in ") + m_symbolFile +
            QStringLiteral(": build it with -g");
        quit();
        m_outcome = Outcome::NoDebugInformation;
        return m_outcome;
    }

    setLoadingText(QStringLiteral("read variables..."));
    const Outcome listed = listVariables();
    if (listed != Outcome::Ok)
        return listed;

    setLoadingText(QStringLiteral("parsing variables..."));
    for (SourceFileEntry &file : m_sourceFiles)
        m_variableCount += file.variables.size();
    // The total is known before the analysis starts, so listeners get it with zero progress first.
    emit loadingProgress(0, m_variableCount, 0);
    // The exact load analyses one variable after another over the session; the other way hands the
    // whole list to FastTypeAnalysis. Neither returns an outcome, so the session's state is
    // checked after both.
    if (m_exactLoad) {
        int analysed = 0;
        int rows = 0;
        for (SourceFileEntry &file : m_sourceFiles) {
            for (VariableInfo &var : file.variables) {
                // This leaves the inner loop only; for the remaining files the same test stops at
                // their first variable.
                if (!m_session.answering())
                    break;
                analyseVariable(var, nullptr);
                // Tested again because the debugger may have gone during this variable, which then
                // is not reported as analysed. Rows add up: variables of 1 and 4 rows report 1,
                // then 5.
                if (m_session.answering())
                    emit loadingProgress(++analysed, m_variableCount,
                                         rows += VariableTreeBuilder::rowCount(var));
            }
        }
    } else {
        FastTypeAnalysis fast(m_session, [this](const QString &text) { setLoadingText(text); });
        fast.setDoneCallback(
            [this](int done, int total, int rows) { emit loadingProgress(done, total, rows); });
        fast.analyseAll(m_sourceFiles);
        m_commandCount += fast.commandCount();
    }

    // Checked before the silence limit, so that an ended debugger is reported with its exit code.
    if (m_session.debuggerEnded()) {
        m_failureReason = QStringLiteral("debugger ended during the load (exit code %1)")
                              .arg(m_session.endCode());
        m_outcome = Outcome::DebuggerEnded;
        m_session.finish();
        return m_outcome;
    }
    if (m_session.silenceExpired())
        return unanswered(QStringLiteral("the analysis of the variables"));
    setLoadingText(QStringLiteral("reading complete."));
    quit();
    m_outcome = Outcome::Ok;
    return m_outcome;
}

// Fills m_sourceFiles from the MI listing or, where that command is undefined, from the console
// listing. On failure the helpers have already ended the session and set the outcome, so the
// caller just returns it.
SymbolLoader::Outcome SymbolLoader::listVariables()
{
    const QString command = QStringLiteral("-symbol-info-variables");
    if (!ask(command))
        return unanswered(command);
    auto progress = [this](const QString &text) { setLoadingText(text); };
    QStringList skipped;
    bool read = false;
    bool undefined = false;
    if (MiReply::resultClass(m_session.reply()) == QLatin1String("error")) {
        // A debugger older than GDB 10 lacks the command: its console listing stands in.
        undefined = MiReply::resultField(m_session.reply(), QStringLiteral("msg"))
                        .startsWith(QLatin1String("Undefined MI command"));
        if (!undefined)
            return answeredWithError(command);
    } else {
        m_sourceFiles =
            VariableListParser::parseSymbolInfo(m_session.reply(), &read, progress, &skipped);
        // The reply was no error but could not be parsed; answeredWithError() then finds no
        // message and words it as "no readable result".
        if (!read)
            return answeredWithError(command);
    }
    if (undefined) {
        const QString listing = QStringLiteral("info variables");
        if (!ask(listing))
            return unanswered(listing);
        if (MiReply::resultClass(m_session.reply()) != QLatin1String("done"))
            return answeredWithError(listing);
        m_sourceFiles =
            VariableListParser::parseVariableList(m_session.reply(), progress, &skipped);
    }
    for (const QString &line : qAsConst(skipped))
        writeLog(QStringLiteral("Variable left out: ") + line + QStringLiteral("\r\n"));
    // Done after either listing and before the analysis, so that the type questions already use
    // the qualified expressions.
    qualifyRepeatedNames(m_sourceFiles);
    return Outcome::Ok;
}

// Returns false when no complete answer came, which callers pass on to unanswered(). A true result
// does not mean success: an error record is an answer too, so the result class has to be looked
// at.
bool SymbolLoader::ask(const QString &command)
{
    m_session.sendGdbCommand(command);
    return m_session.waitGdbReply();
}

// Ends a debugger that still answers. The wait takes in new output, so whatever is needed from the
// current reply must be read before this call.
void SymbolLoader::quit()
{
    m_session.sendGdbCommand(QStringLiteral("quit"));
    m_session.waitGdbReply();
    m_session.finish();
}

SymbolLoader::Outcome SymbolLoader::unanswered(const QString &what)
{
    if (m_session.debuggerEnded()) {
        m_failureReason = QStringLiteral("debugger ended during %1 (exit code %2)")
                              .arg(what)
                              .arg(m_session.endCode());
        m_outcome = Outcome::DebuggerEnded;
    } else {
        // The limit is in milliseconds and is divided as a floating-point number: 2500 gives "2.5
        // s".
        m_failureReason = QStringLiteral("debugger gave no answer to %1 within %2 s")
                              .arg(what)
                              .arg(m_session.silenceLimit() / 1000.0);
        m_outcome = Outcome::DebuggerSilent;
        // A silent debugger would not react to "quit" either, so it is killed before the session
        // is finished.
        m_session.kill();
    }
    m_sourceFiles.clear();
    m_variableCount = 0;
    m_session.finish();
    return m_outcome;
}

SymbolLoader::Outcome SymbolLoader::answeredWithError(const QString &command)
{
    bool found = false;
    const QString message = MiReply::resultField(m_session.reply(), QStringLiteral("msg"), &found);
    // Both texts go in with one arg() call, so a "%1" inside the command is not taken for a place
    // marker.
    m_failureReason = QStringLiteral("debugger answered %1 with %2")
                          .arg(command,
                               found ? QStringLiteral("an error: ") + message.trimmed()
                                     : QStringLiteral("no readable result"));
    m_sourceFiles.clear();
    m_variableCount = 0;
    quit();
    m_outcome = Outcome::DebuggerError;
    return m_outcome;
}

// On refusal this sets the reason and sends "quit" without waiting; the caller has to finish the
// session.
bool SymbolLoader::symbolFileAccepted()
{
    if (MiReply::resultClass(m_session.reply()) == QLatin1String("done"))
        return true;
    // The debugger's own message, one line.
    bool found = false;
    const QString message = MiReply::resultField(m_session.reply(), QStringLiteral("msg"), &found);
    m_failureReason = found ? message.trimmed() : QStringLiteral("the debugger did not read it");
    m_session.sendGdbCommand(QStringLiteral("quit"));
    return false;
}

// Puts the file in front of names found in more than one source file, so that the debugger picks
// the right variable. With "count" in a.c and b.c the expressions become 'a.c'::count and
// 'b.c'::count; a name found in one file stays as it is.
void SymbolLoader::qualifyRepeatedNames(QList<SourceFileEntry> &sourceFiles)
{
    // Compared by the name alone: "static int k" and "static const WORD k[64]" share it.
    auto nameOf = [](const VariableInfo &var) {
        return var.symbolName.isEmpty() ? VariableListParser::withoutDimensions(var.expression)
                                        : var.symbolName;
    };
    QHash<QString, int> files;
    for (const SourceFileEntry &file : sourceFiles) {
        // A set counts a name once per file, so a repeat within one file does not make it
        // ambiguous between files.
        QSet<QString> names;
        for (const VariableInfo &var : file.variables)
            names.insert(nameOf(var));
        for (const QString &name : qAsConst(names))
            ++files[name];
    }
    // A second pass, since the counts are complete only after all files have been seen.
    for (SourceFileEntry &file : sourceFiles) {
        QString scope = file.fileName;
        if (scope.endsWith(QLatin1Char(':')))
            scope.chop(1);
        // Without a file name there is nothing to qualify with. Such an entry still counted above,
        // so the same name in a named file is qualified.
        if (scope.isEmpty())
            continue;
        for (VariableInfo &var : file.variables) {
            if (files.value(nameOf(var)) > 1)
                var.expression = QLatin1Char('\'') + scope + QStringLiteral("'::") + var.expression;
        }
    }
}

// Analyses one variable with an analyser made for this call, which shares the running session.
// load() passes no parent, as its variables are top-level ones.
void SymbolLoader::analyseVariable(VariableInfo &var, VariableInfo *parent)
{
    TypeAnalyser analyser(m_session, [this](const QString &text) { setLoadingText(text); });
    analyser.analyseVariable(var, parent);
}
