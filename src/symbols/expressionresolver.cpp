/*
 * Finds the address, size and type of a C expression by questioning a debugger process through its
 * machine interface. start() launches it and hands over the symbol file without waiting; ready()
 * collects that answer later, and resolve() calls it before asking for address, size, type and
 * layout in turn. Commands sent through send() are numbered, and collect() uses the number to tell
 * the wanted answer from leftovers in m_pending. Calls block, and resolve() finishes each exchange
 * before it sends the next.
 */
#include "expressionresolver.h"

#include "debuggerprocess.h"
#include "mireply.h"
#include "platform.h"
#include "typetext.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <cctype>

namespace {

// An MI c-string of text: quoted, with backslashes and quotes escaped.
QString miString(const QString &text)
{
    // Backslashes are doubled first; the other way round, those added before quotes would be
    // doubled too and the string would end early.
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

ExpressionResolution refused(ExpressionResolution resolution, ExpressionResolution::Refusal refusal,
                             const QString &reason)
{
    // Expression, typeName and detail are kept for the message; address, size and type are cleared
    // so that a refused result carries no half-found place.
    resolution.refusal = refusal;
    resolution.reason = reason;
    resolution.address = 0;
    resolution.size = 0;
    resolution.type = TYPE_UNKNOWN;
    return resolution;
}

// text without the parentheses that enclose all of it.
QString withoutOuterParentheses(QString text)
{
    // Each round strips one pair, so ((s.ready)) takes two rounds and ends as s.ready.
    for (;;) {
        text = text.trimmed();
        if (!text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')')))
            return text;
        int depth = 0;
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('('))
                ++depth;
            else if (text.at(i) == QLatin1Char(')') && --depth == 0 && i < text.size() - 1)
                return text; // "(a) + (b)": the first parenthesis closes before the end
        }
        text = text.mid(1, text.size() - 2);
    }
}

} // namespace

QString expressionRefusalText(const ExpressionResolution &r)
{
    switch (r.refusal) {
    case ExpressionResolution::NoRefusal:
        return QString();
    case ExpressionResolution::EmptyExpression:
        return QStringLiteral("empty expression");
    case ExpressionResolution::NoDebugger:
        return QStringLiteral("no debugger runs for the symbol file");
    case ExpressionResolution::NotEvaluated:
        return QStringLiteral("the debugger cannot evaluate it: %1").arg(r.detail);
    case ExpressionResolution::NotAnLvalue:
        return QStringLiteral("not a variable in memory (it has no address)");
    case ExpressionResolution::ReadsTargetMemory:
        return QStringLiteral("its address depends on a value in target memory (a pointer "
                              "variable), which the symbol file does not know");
    case ExpressionResolution::BitField:
        return QStringLiteral("a bit field shares its bytes with its neighbours");
    case ExpressionResolution::TypeNotSampled:
        return QStringLiteral("its type %1 cannot be sampled").arg(r.typeName);
    }
    // Reached only by a value outside the enumeration; without a default label the compiler can
    // warn about a forgotten enumerator.
    return QString();
}

ExpressionResolver::ExpressionResolver() = default;

ExpressionResolver::~ExpressionResolver()
{
    close();
}

bool ExpressionResolver::isOpen() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool ExpressionResolver::open(const QString &symbolFile)
{
    return start(symbolFile) && ready();
}

bool ExpressionResolver::start(const QString &symbolFile)
{
    close();
    m_error.clear();
    m_symbolFile = QFileInfo(symbolFile).absoluteFilePath();
    const QString program = m_program.isEmpty() ? findDebuggerProgram() : m_program;
    if (program.isEmpty()) {
        m_error = QStringLiteral("没有找到调试器程序");
        return false;
    }
    m_process = std::make_unique<DebuggerProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // -nx skips the user's start-up files, whose settings could change the output parsed here.
    m_process->start(
        program,
        {QStringLiteral("--interpreter=mi2"), QStringLiteral("-nx"), QStringLiteral("-q")});
    if (!m_process->waitForStarted(AnswerLimitMs)) {
        m_error = QStringLiteral("调试器没有启动：%1").arg(m_process->errorString());
        m_process.reset();
        return false;
    }
#ifdef Q_OS_UNIX
    // It reads the symbol file in the background while a capture may start: a lower priority
    // keeps it from taking the processor the emulator or the window need (on a two-core machine
    // the firmware's clock fell behind while it read).
    ::setpriority(PRIO_PROCESS, id_t(m_process->processId()), BackgroundNice);
#endif
    // Neither answer is waited for. On a first start these two commands get numbers 1 and 2 and
    // the symbol file 3, so collect() passes over the first two results on its way to 3^done.
    // Width 0 keeps long lines from being wrapped.
    send(QStringLiteral("-gdb-set confirm off"));
    send(QStringLiteral("-gdb-set width 0"));
    // Symbols only: the file's sections are no memory to read values from (see the class).
    m_loadToken = send(QStringLiteral("-file-symbol-file ") + miString(m_symbolFile));
    return true;
}

bool ExpressionResolver::ready()
{
    // No load answer is outstanding: the file was read earlier, or no debugger is running, and
    // isOpen() tells which.
    if (m_loadToken.isEmpty())
        return isOpen();
    const QString reply = collect(m_loadToken);
    // Cleared before the check because the answer can be collected only once; a second wait for it
    // would run to the time limit.
    m_loadToken.clear();
    if (MiReply::resultClass(reply) != QLatin1String("done")) {
        m_error = reply.isEmpty() ? QStringLiteral("调试器没有回答")
                                  : MiReply::resultField(reply, QStringLiteral("msg"));
        // close() leaves m_error alone, so a later resolve() can still say why the file was
        // refused.
        close();
        return false;
    }
    return true;
}

void ExpressionResolver::close()
{
    if (!m_process)
        return;
    if (m_process->state() == QProcess::Running) {
        m_process->write("-gdb-exit\n");
        // The debugger gets a second to leave by itself; after kill() the second wait lets it end
        // before the QProcess is destroyed.
        if (!m_process->waitForFinished(1000)) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
    m_process.reset();
    // Output of the ended process must not be read as the next one's. m_token is not reset, so a
    // restarted debugger gets fresh numbers.
    m_pending.clear();
    m_loadToken.clear();
}

QByteArray ExpressionResolver::send(const QString &command)
{
    if (!isOpen())
        return QByteArray();
    const QByteArray token = QByteArray::number(++m_token);
    m_process->write(token + command.toUtf8() + '\n');
    return token;
}

QString ExpressionResolver::exchange(const QString &command)
{
    const QByteArray token = send(command);
    return token.isEmpty() ? QString() : collect(token);
}

QString ExpressionResolver::collect(const QByteArray &token)
{
    // The reply ends with the result record of this token, at the start of a line; the output
    // of earlier commands nobody waits for is passed over.
    const QByteArray done = token + '^';
    QByteArray collected;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        int end;
        // Only whole lines are taken; a partial one stays in m_pending until its line break
        // arrives, even across calls.
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end + 1);
            m_pending.remove(0, end + 1);
            collected += line;
            if (line.startsWith(done)) {
                return MiReply::completeOutputText(collected);
            }
            // If command 7 timed out and answers late while 8 is awaited, what was collected up to
            // 7^done is dropped here. Console text starts with ~, so a ^ inside it does not count
            // as a result.
            if (line.startsWith('^') ||
                (!line.isEmpty() && std::isdigit(uchar(line.at(0))) && line.contains('^')))
                collected.clear(); // another command's result: its output is not ours
        }
        // An event loop that ran since the last look (the window's) may have read the answer
        // into the process's buffer already: waiting for more output would wait for nothing.
        if (m_process && m_process->bytesAvailable() > 0) {
            m_pending += m_process->readAllStandardOutput();
            continue;
        }
        // The limit covers the whole answer, not each wait: after 3000 ms, 7000 ms are left.
        const int left = AnswerLimitMs - int(clock.elapsed());
        if (left <= 0 || !m_process || m_process->state() != QProcess::Running)
            return QString();
        if (m_process->waitForReadyRead(left))
            m_pending += m_process->readAllStandardOutput();
        else if (m_process->state() != QProcess::Running)
            return QString();
    }
}

bool ExpressionResolver::isBitField(const QString &expression)
{
    static const QRegularExpression memberAccess(
        QStringLiteral("^(.*?)\\s*(\\.|->)\\s*([A-Za-z_]\\w*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    // The pattern is tied to the end of the text, so the last access counts: s.flags.ready gives
    // parent s.flags and member ready. Enclosing parentheses go first, since (s.ready) does not
    // end in a name.
    const QRegularExpressionMatch match = memberAccess.match(withoutOuterParentheses(expression));
    if (!match.hasMatch())
        return false;
    // The layout wanted is the structure's, not the pointer's, so p->ready asks about *(p).
    const QString parent = match.captured(2) == QLatin1String("->")
        ? QStringLiteral("*(%1)").arg(match.captured(1))
        : QStringLiteral("(%1)").arg(match.captured(1));
    // The layout names each member with its declaration; a bit field ends in ": width;".
    const QString layout =
        MiReply::streamText(exchange(QStringLiteral("ptype/o ") + parent), QLatin1Char('~'));
    // The word boundary lets "ready : 1;" match but not "already : 1;".
    const QRegularExpression field(QStringLiteral("\\b%1\\s*:\\s*\\d+\\s*;")
                                       .arg(QRegularExpression::escape(match.captured(3))));
    return field.match(layout).hasMatch();
}

ExpressionResolution ExpressionResolver::resolve(const QString &expression)
{
    ExpressionResolution r;
    r.expression = expression.trimmed();
    if (r.expression.isEmpty())
        return refused(r, ExpressionResolution::EmptyExpression, QStringLiteral("表达式为空"));
    // A line break would end the command early and leave the rest to be read as another command;
    // miString() does not escape it.
    if (r.expression.contains(QLatin1Char('\n')) || r.expression.contains(QLatin1Char('\r')))
        return refused(r, ExpressionResolution::NotEvaluated, QStringLiteral("表达式只能有一行"));
    if (!ready())
        return refused(r, ExpressionResolution::NoDebugger,
                       m_error.isEmpty()
                           ? QStringLiteral("没有已加载的程序文件，无法求值")
                           : QStringLiteral("调试器无法读取程序文件：%1").arg(m_error));

    // The address as a plain number: "&x" alone is printed with a symbol and, for arrays and
    // functions, with its type.
    const QString addressReply =
        exchange(QStringLiteral("-data-evaluate-expression ") +
                 miString(QStringLiteral("(unsigned long long)&(%1)").arg(r.expression)));
    if (addressReply.isEmpty())
        return refused(r, ExpressionResolution::NoDebugger, QStringLiteral("调试器没有回答"));
    // The opening words of the debugger's message choose the refusal, and a message not recognised
    // falls to NotEvaluated. The detail is stored first so that refused() carries it along in each
    // case.
    if (MiReply::resultClass(addressReply) != QLatin1String("done")) {
        const QString message = MiReply::resultField(addressReply, QStringLiteral("msg"));
        r.detail = message;
        if (message.startsWith(QLatin1String("Cannot access memory")))
            return refused(r, ExpressionResolution::ReadsTargetMemory,
                           QStringLiteral("要读取目标内存中的值（如指针变量）才能求出地址，"
                                          "程序文件不知道这个值"));
        if (message.startsWith(QLatin1String("Attempt to take address of value not located")) ||
            message.startsWith(QLatin1String("Address requested for identifier")))
            return refused(r, ExpressionResolution::NotAnLvalue,
                           QStringLiteral("不是内存中的变量（没有地址）"));
        return refused(r, ExpressionResolution::NotEvaluated,
                       QStringLiteral("调试器无法求值：%1").arg(message));
    }
    bool ok = false;
    // The cast makes the value a plain decimal, such as 536870928 for 0x20000010.
    const quint64 address =
        MiReply::resultField(addressReply, QStringLiteral("value")).trimmed().toULongLong(&ok);
    // 4294967295 is the last address that passes, so the narrowing to quint32 further down loses
    // nothing.
    if (!ok || address > 0xffffffffu)
        return refused(r, ExpressionResolution::NotAnLvalue,
                       QStringLiteral("地址不在 32 位地址空间内"));

    const QString sizeReply = exchange(QStringLiteral("-data-evaluate-expression ") +
                                       miString(QStringLiteral("sizeof(%1)").arg(r.expression)));
    // Text that is not a number sets ok to false, which turns the type below into TYPE_UNKNOWN.
    const int size = MiReply::resultField(sizeReply, QStringLiteral("value")).toInt(&ok);
    // whatis keeps the declared name, while ptype resolves typedefs. Both are console commands, so
    // their text comes on the ~ stream and not in a value field.
    const QString declared =
        MiReply::streamText(exchange(QStringLiteral("whatis ") + r.expression), QLatin1Char('~'));
    const QString layout =
        MiReply::streamText(exchange(QStringLiteral("ptype ") + r.expression), QLatin1Char('~'));
    r.typeName = typeAnswerHead(declared);
    const ValueType type = ok ? sampleValueType(r.typeName, layout, size) : TYPE_UNKNOWN;
    if (type == TYPE_UNKNOWN)
        return refused(r, ExpressionResolution::TypeNotSampled,
                       QStringLiteral("类型 %1 无法采样").arg(r.typeName));
    // A bit field's declared type can pass the test above: 3 bits of an unsigned int would be
    // sampled as the whole integer, neighbours included. Checking last spends the extra exchange
    // only on expressions that could otherwise be sampled.
    if (isBitField(r.expression))
        return refused(r, ExpressionResolution::BitField,
                       QStringLiteral("位域与相邻的位共用字节，无法单独采样"));
    r.refusal = ExpressionResolution::NoRefusal;
    r.address = quint32(address);
    r.size = size;
    r.type = type;
    return r;
}
