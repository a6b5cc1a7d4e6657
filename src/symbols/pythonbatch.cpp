/*
 * Moves a batch of debugger questions and its answers through files in one directory, so that a
 * single short command line covers the whole batch. The caller loads the function with the command
 * from writeDefinition(), writes a batch with writeQuestions(), sends answerCommand(), and then
 * turns the answers into MI-style replies with readReplies(). Questions carry no numbers: the
 * order of lines in the questions file is what ties an answer to its command. The object holds
 * just the directory path, so the state of a batch is in the files themselves.
 */
#include "pythonbatch.h"

#include "micommand.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Answers each question line of the file questions into the file answers: per answer a line
// "STATUS LENGTH" and LENGTH bytes of UTF-8 text. An exception of one question (an error the
// debugger gives) is its answer, status 1; it does not end the batch. A debugger whose values
// cannot print themselves as the MI prints them (before GDB 9) refuses the definition.
const char kDefinition[] = R"(import gdb

if not hasattr(gdb.Value, 'format_string'):
    raise RuntimeError('gdb.Value.format_string is missing')

def tenlarix_answer(questions, answers):
    with open(questions, 'r', encoding='utf-8') as source:
        lines = source.read().split('\n')
    with open(answers, 'wb') as out:
        for line in lines:
            if not line:
                continue
            kind, text = line[0], line[1:]
            status = 0
            try:
                if kind == 'E':
                    reply = gdb.parse_and_eval(text).format_string()
                    status = 2
                else:
                    reply = gdb.execute(text, to_string=True)
            except Exception as error:
                reply = str(error)
                status = 1
            data = reply.encode('utf-8', 'surrogateescape')
            out.write(b'%d %d\n' % (status, len(data)))
            out.write(data)
)";

const QLatin1String kSet("-gdb-set ");

} // namespace

PythonBatch::PythonBatch(const QString &directory)
    : m_directory(directory)
{
}

QString PythonBatch::path(const char *name) const
{
    return m_directory + QLatin1Char('/') + QLatin1String(name);
}

// Limits the path to printable ASCII without quote or backslash, since either of these would end
// or alter the Python string. A folder such as /tmp/a"b is refused.
bool PythonBatch::usable() const
{
    // The paths go into Python strings in double quotes, unescaped.
    return !m_directory.isEmpty() &&
        std::all_of(m_directory.cbegin(), m_directory.cend(), [](QChar c) {
            return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != QLatin1Char('"') &&
                c != QLatin1Char('\\');
        });
}

bool PythonBatch::writeDefinition(QString *command) const
{
    QFile file(path("answer.py"));
    // The path is checked before the file is opened, so an unusable directory gets no file. The
    // size is one less than the array's, which leaves out the terminating zero.
    if (!usable() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(kDefinition) != qint64(sizeof(kDefinition) - 1) || !file.flush())
        return false;
    *command =
        QStringLiteral("python exec(open(\"") + path("answer.py") + QStringLiteral("\").read())");
    return true;
}

QString PythonBatch::questionLine(const QString &command)
{
    bool ok = false;
    QString line;
    const QString expression = MiCommand::evaluatedExpression(command, &ok);
    if (ok) {
        // The first letter selects the branch in the Python function: E evaluates, anything else
        // runs as a console command. "-gdb-set width 0" becomes "Cset width 0".
        line = QLatin1Char('E') + expression;
    } else if (command.startsWith(kSet)) {
        line = QStringLiteral("Cset ") + command.mid(kSet.size());
    } else {
        const QString console = MiCommand::anyConsoleCommand(command, &ok);
        if (!ok)
            return QString();
        line = QLatin1Char('C') + console;
    }
    // The function splits the file at line ends, so a break inside a question would make two of it
    // and shift the answers after it. A line of one character is a letter without a question.
    if (line.size() < 2 || line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
        return QString();
    return line;
}

bool PythonBatch::writeQuestions(const QStringList &commands) const
{
    QString text;
    for (const QString &command : commands) {
        const QString line = questionLine(command);
        if (line.isEmpty())
            return false;
        text += line;
        text += QLatin1Char('\n');
    }
    // Answers of an earlier batch must go first, or answeredSize() and readReplies() could take
    // them for this batch's.
    QFile::remove(path("answers"));
    QFile file(path("questions"));
    const QByteArray bytes = text.toUtf8();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        file.write(bytes) == bytes.size() && file.flush();
}

QString PythonBatch::answerCommand() const
{
    return QStringLiteral("python tenlarix_answer(\"") + path("questions") +
        QStringLiteral("\", \"") + path("answers") + QStringLiteral("\")");
}

qint64 PythonBatch::answeredSize() const
{
    return QFileInfo(path("answers")).size();
}

QString PythonBatch::replyFor(int status, const QString &text)
{
    switch (status) {
    case 0:
        // Silent commands such as "set" give no stream record, just the result record.
        return text.isEmpty()
            ? QStringLiteral("^done\n")
            : QLatin1Char('~') + MiCommand::quoted(text) + QStringLiteral("\n^done\n");
    case 2:
        return QStringLiteral("^done,value=") + MiCommand::quoted(text) + QLatin1Char('\n');
    default:
        return QLatin1Char('&') + MiCommand::quoted(text + QLatin1Char('\n')) +
            QStringLiteral("\n^error,msg=") + MiCommand::quoted(text) + QLatin1Char('\n');
    }
}

QStringList PythonBatch::readReplies() const
{
    QStringList replies;
    QFile file(path("answers"));
    if (!file.open(QIODevice::ReadOnly))
        return replies;
    const QByteArray data = file.readAll();
    int at = 0;
    while (at < data.size()) {
        const int lineEnd = data.indexOf('\n', at);
        if (lineEnd < 0)
            break;
        const QList<QByteArray> head = data.mid(at, lineEnd - at).split(' ');
        bool statusOk = false;
        bool lengthOk = false;
        const int status = head.value(0).toInt(&statusOk);
        const int length = head.value(1).toInt(&lengthOk);
        // A malformed head, or a length beyond the bytes present, ends the reading; the replies
        // before it are kept and the caller sees the shortfall from their number.
        if (head.size() != 2 || !statusOk || !lengthOk || status < 0 || status > 2 || length < 0 ||
            length > data.size() - lineEnd - 1)
            break;
        replies.append(replyFor(status, QString::fromUtf8(data.constData() + lineEnd + 1, length)));
        // The length, not a line end, finds the next answer, so text may hold line breaks. For "2
        // 5\nhello", lineEnd is 3 and at becomes 3 + 1 + 5 = 9.
        at = lineEnd + 1 + length;
    }
    return replies;
}
