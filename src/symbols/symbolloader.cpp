#include "symbolloader.h"

#include "gdbthread.h"
#include "log.h"
#include "mireply.h"
#include "typeanalyser.h"
#include "variablelistparser.h"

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

bool SymbolLoader::symbolFileHasNoDebugInformation() const
{
    return m_session.reply().contains(QLatin1String("No debugging symbols found"));
}

SymbolLoader::Outcome SymbolLoader::readSymbolFile(const QString &symbolFile)
{
    // The waits process events, so a second load could be asked for from inside this one; it
    // would pull the debugger away from under the running load.
    if (m_loading)
        return Outcome::None;
    m_loading = true;
    const Outcome outcome = load(symbolFile);
    m_loading = false;
    return outcome;
}

SymbolLoader::Outcome SymbolLoader::load(const QString &symbolFile)
{
    m_sourceFiles.clear();
    m_variableCount = 0;
    m_failureReason.clear();
    m_symbolFile = symbolFile.isEmpty() ? symbolFile : QFileInfo(symbolFile).absoluteFilePath();

    // The debugger would take a directory, say so and go on with nothing to read.
    if (!m_symbolFile.isEmpty() && QFileInfo(m_symbolFile).isDir()) {
        m_failureReason = m_symbolFile + QStringLiteral(": is a directory, not a symbol file");
        m_outcome = Outcome::FileRejected;
        return m_outcome;
    }

    m_session.start(m_symbolFile);
    setLoadingText(QStringLiteral("start reading..."));
    m_session.waitGdbReply();
    if (m_session.reply().isEmpty()) {
        writeLog(QStringLiteral("gdb Error\r\n"));
        m_failureReason = debuggerFailureText();
        writeLog(m_failureReason + QStringLiteral("\r\n"));
        m_session.kill();
        m_session.finish();
        m_outcome = Outcome::DebuggerFailed;
        return m_outcome;
    }
    if (!symbolFileAccepted()) {
        m_session.finish();
        m_outcome = Outcome::FileRejected;
        return m_outcome;
    }
    if (symbolFileHasNoDebugInformation()) {
        m_failureReason = QStringLiteral("no debug information in ") + m_symbolFile +
            QStringLiteral(": build it with -g");
        m_session.sendGdbCommand(QStringLiteral("quit"));
        m_session.waitGdbReply();
        m_session.finish();
        m_outcome = Outcome::NoDebugInformation;
        return m_outcome;
    }

    setLoadingText(QStringLiteral("read variables..."));
    m_session.sendGdbCommand(QStringLiteral("info variables"));
    m_session.waitGdbReply();
    parseVariableList();

    setLoadingText(QStringLiteral("parsing variables..."));
    for (SourceFileEntry &file : m_sourceFiles)
        m_variableCount += file.variables.size();
    for (SourceFileEntry &file : m_sourceFiles) {
        for (VariableInfo &var : file.variables) {
            if (m_session.debuggerEnded())
                break;
            analyseVariable(var, nullptr);
        }
    }

    if (m_session.debuggerEnded()) {
        m_failureReason = QStringLiteral("debugger ended during the load (exit code %1)")
                              .arg(m_session.endCode());
        m_outcome = Outcome::DebuggerEnded;
        m_session.finish();
        return m_outcome;
    }
    setLoadingText(QStringLiteral("reading complete."));
    m_session.sendGdbCommand(QStringLiteral("quit"));
    m_session.waitGdbReply();
    m_session.finish();
    m_outcome = Outcome::Ok;
    return m_outcome;
}

bool SymbolLoader::symbolFileAccepted()
{
    const QString &reply = m_session.reply();
    QString marker;
    if (reply.contains(QLatin1String("file format not recognized")))
        marker = QStringLiteral("file format not recognized");
    else if (reply.contains(QLatin1String("No such file or directory")))
        marker = QStringLiteral("No such file or directory");
    if (marker.isEmpty())
        return true;

    // The debugger's own message: the stream record that holds the marker, one line.
    m_failureReason = marker;
    for (QChar kind : {QLatin1Char('&'), QLatin1Char('~')}) {
        for (const QString &record : MiReply::streamRecords(reply, kind)) {
            if (record.contains(marker)) {
                m_failureReason = record.trimmed();
                break;
            }
        }
        if (m_failureReason != marker)
            break;
    }
    m_session.sendGdbCommand(QStringLiteral("quit"));
    return false;
}

void SymbolLoader::parseVariableList()
{
    m_sourceFiles.append(VariableListParser::parseVariableList(
        m_session.reply(), [this](const QString &text) { setLoadingText(text); }));
    qualifyRepeatedNames(m_sourceFiles);
}

void SymbolLoader::qualifyRepeatedNames(QList<SourceFileEntry> &sourceFiles)
{
    QHash<QString, int> files;
    for (const SourceFileEntry &file : sourceFiles) {
        QSet<QString> names;
        for (const VariableInfo &var : file.variables)
            names.insert(var.expression);
        for (const QString &name : qAsConst(names))
            ++files[name];
    }
    for (SourceFileEntry &file : sourceFiles) {
        QString scope = file.fileName;
        if (scope.endsWith(QLatin1Char(':')))
            scope.chop(1);
        if (scope.isEmpty())
            continue;
        for (VariableInfo &var : file.variables) {
            if (files.value(var.expression) > 1)
                var.expression = QLatin1Char('\'') + scope + QStringLiteral("'::") + var.expression;
        }
    }
}

void SymbolLoader::analyseVariable(VariableInfo &var, VariableInfo *parent)
{
    TypeAnalyser analyser(m_session, [this](const QString &text) { setLoadingText(text); });
    analyser.analyseVariable(var, parent);
}
