#include "mitokendialogue.h"

#include "gdbsession.h"
#include "gdbthread.h"
#include "log.h"
#include "micommand.h"
#include "mireply.h"
#include "platform.h"
#include "pythonbatch.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

MiTokenDialogue::MiTokenDialogue(GdbSession &session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    m_session.setOutputSink([this](const QString &chunk) { onOutput(chunk); });
}

MiTokenDialogue::~MiTokenDialogue()
{
    m_session.setOutputSink(nullptr);
}

QStringList MiTokenDialogue::exchangeAll(const QStringList &commands)
{
    QStringList replies;
    if (commands.isEmpty())
        return replies;
    if (m_pythonBatches && commands.size() >= RedirectMinimum && pythonReady() &&
        exchangeThroughPython(commands, &replies))
        return replies;
    // The set-up is an exchange of its own, before this one's state.
    const bool redirect =
        m_redirectLargeBatches && commands.size() >= RedirectMinimum && redirectReady();
    m_replies.clear();
    m_records.clear();
    m_outstanding = commands.size();
    m_redirectOffToken = 0;
    QStringList lines;
    auto send = [this, &lines](const QString &command) {
        lines.append(QString::number(m_nextToken++) + command);
        return m_nextToken - 1;
    };
    if (redirect) {
        // Whatever an earlier batch left (a debugger that ended mid-batch) is not this one's.
        m_redirectRead = redirectedSize();
        send(QStringLiteral("-gdb-set logging enabled on"));
    }
    m_firstToken = m_nextToken;
    for (const QString &command : commands)
        send(command);
    m_lastToken = m_nextToken - 1;
    if (redirect) {
        m_redirectOffToken = send(QStringLiteral("-gdb-set logging enabled off"));
        // The replies come with the answer to "off": it is waited for too.
        ++m_outstanding;
    }
    QByteArray bytes;
    for (const QString &line : qAsConst(lines)) {
        writeLog(QStringLiteral("###SEND: ") + line + QStringLiteral("###\r\n"));
        bytes += toLocal8BitText(line + QLatin1Char('\n'));
    }
    m_commandCount += lines.size();

    CGDBThread *thread = m_session.thread();
    if (thread && !m_session.debuggerEnded()) {
        emit thread->gdb_write(bytes);
        // Wait for the last reply, the end of the debugger, or a silence as long as the
        // session's own limit; output arriving restarts the silence, and so does a growing
        // redirection file.
        QEventLoop loop;
        QTimer silence;
        silence.setInterval(qMax(1, m_session.silenceLimit()));
        // A batch the debugger's Python answers writes its answers file as it goes.
        auto writtenSize = [&]() {
            return (redirect ? redirectedSize() : 0) +
                (m_pythonRunning ? m_python->answeredSize() : 0);
        };
        qint64 fileSize = writtenSize();
        connect(&silence, &QTimer::timeout, &loop, [&]() {
            const qint64 size = writtenSize();
            if (m_heard || size != fileSize) {
                m_heard = false;
                fileSize = size;
                silence.start();
            } else {
                loop.quit();
            }
        });
        QMetaObject::Connection ended =
            connect(&m_session, &GdbSession::gdbThreadEnded, &loop, &QEventLoop::quit);
        m_heard = false;
        silence.start();
        m_loop = &loop;
        if (m_outstanding > 0 && !m_session.debuggerEnded())
            loop.exec();
        m_loop = nullptr;
        disconnect(ended);
        if (m_outstanding > 0 && redirect && m_redirectOffToken != 0) {
            // No "off" came: what the debugger wrote before it ended or fell silent still
            // answers its commands.
            readRedirected();
        }
        if (m_outstanding > 0 && !m_session.debuggerEnded())
            m_session.setSilenceExpired();
    }
    m_redirectOffToken = 0;
    replies.reserve(commands.size());
    for (int token = m_firstToken; token <= m_lastToken; ++token)
        replies.append(m_replies.value(token));
    m_replies.clear();
    return replies;
}

bool MiTokenDialogue::directoryReady()
{
    if (!m_redirectDir)
        m_redirectDir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                        QStringLiteral("/tenlarix-mi-XXXXXX"));
    return m_redirectDir->isValid();
}

bool MiTokenDialogue::pythonReady()
{
    if (m_pythonTried)
        return m_python != nullptr;
    m_pythonTried = true;
    if (!directoryReady())
        return false;
    auto batch = std::make_unique<PythonBatch>(m_redirectDir->path());
    QString definition;
    if (!batch->usable() || !batch->writeDefinition(&definition))
        return false;
    // A debugger built without Python answers "^error".
    if (MiReply::resultClass(exchangeAll({definition}).value(0)) != QLatin1String("done"))
        return false;
    m_python = std::move(batch);
    return true;
}

bool MiTokenDialogue::exchangeThroughPython(const QStringList &commands, QStringList *replies)
{
    if (!m_python->writeQuestions(commands))
        return false;
    m_pythonRunning = true;
    const QString reply = exchangeAll({m_python->answerCommand()}).value(0);
    m_pythonRunning = false;
    *replies = m_python->readReplies();
    if (replies->size() > commands.size())
        *replies = replies->mid(0, commands.size());
    // Each answered question is logged and counted as a command of its own, with a token of
    // its own, as if it had gone through the pipe.
    QStringList logLines;
    logLines.reserve(2 * replies->size());
    for (int i = 0; i < replies->size(); ++i) {
        const int token = m_nextToken++;
        const QString &answer = replies->at(i);
        // The token goes before the result record, the reply's last line.
        const int result = answer.lastIndexOf(QLatin1String("\n^")) + 1;
        logLines.append(QStringLiteral("###SEND: ") + QString::number(token) + commands.at(i) +
                        QStringLiteral("###\r\n"));
        logLines.append(QStringLiteral("@@@RECV: ") + answer.left(result) + QString::number(token) +
                        answer.mid(result) + QStringLiteral("@@@\r\n\r\n"));
    }
    writeLogLines(logLines);
    m_commandCount += replies->size();
    if (replies->size() == commands.size() && MiReply::resultClass(reply) == QLatin1String("done"))
        return true;
    if (m_session.debuggerEnded() || m_session.silenceExpired()) {
        while (replies->size() < commands.size())
            replies->append(QString());
        return true;
    }
    // The batch broke off (an interrupt, a failure of the function): the rest goes the MI
    // way, and so do the batches after it.
    writeLog(QStringLiteral("Python batch ended after %1 of %2 questions: %3\r\n")
                 .arg(replies->size())
                 .arg(commands.size())
                 .arg(reply.trimmed()));
    m_pythonBatches = false;
    *replies += exchangeAll(commands.mid(replies->size()));
    return true;
}

bool MiTokenDialogue::redirectReady()
{
    if (m_redirectTried)
        return !m_redirectPath.isEmpty();
    m_redirectTried = true;
    if (!directoryReady())
        return false;
    // The settings go over as the debugger's own "set" command reads them: the rest of the
    // line is the file name, unquoted. Only when each of them is taken are batches redirected:
    // output sent to a file of the debugger's choosing would be lost.
    const QString path = m_redirectDir->filePath(QStringLiteral("answers.mi"));
    // A name the debugger could read in another encoding would send the answers elsewhere.
    if (std::any_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() >= 0x80; }))
        return false;
    const QStringList settings {QStringLiteral("-gdb-set logging file ") + path,
                                QStringLiteral("-gdb-set logging overwrite off"),
                                QStringLiteral("-gdb-set logging redirect on")};
    const QStringList replies = exchangeAll(settings);
    for (const QString &reply : replies) {
        if (MiReply::resultClass(reply) != QLatin1String("done"))
            return false;
    }
    m_redirectPath = path;
    m_redirectRead = 0;
    return true;
}

qint64 MiTokenDialogue::redirectedSize() const
{
    return m_redirectPath.isEmpty() ? 0 : QFileInfo(m_redirectPath).size();
}

void MiTokenDialogue::readRedirected()
{
    QFile file(m_redirectPath);
    if (m_redirectPath.isEmpty() || !file.open(QIODevice::ReadOnly) || !file.seek(m_redirectRead))
        return;
    QByteArray data = file.readAll();
    m_redirectRead += data.size();
    if (data.isEmpty())
        return;
    // Decoded as the pipe's output is (see CGDBThread).
    data.replace('\0', QByteArray());
    QString text = MiReply::completeOutputText(data);
    writeLog(QStringLiteral("@@@RECV: ") + text + QStringLiteral("@@@\r\n\r\n"));
    // Stream records the pipe gave before belong to no command of the file.
    m_records.clear();
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    readLines(text);
    m_records.clear();
}

void MiTokenDialogue::onOutput(const QString &chunk)
{
    m_heard = true;
    // Each chunk is logged once, as it came.
    writeLog(QStringLiteral("@@@RECV: ") + chunk + QStringLiteral("@@@\r\n\r\n"));
    m_partial += chunk;
    readLines(m_partial);
}

void MiTokenDialogue::readLines(QString &text)
{
    int from = 0;
    for (;;) {
        const int lineEnd = text.indexOf(QLatin1Char('\n'), from);
        if (lineEnd < 0)
            break;
        int stop = lineEnd;
        if (stop > from && text.at(stop - 1) == QLatin1Char('\r'))
            --stop;
        readLine(text.mid(from, stop - from));
        from = lineEnd + 1;
    }
    text.remove(0, from);
}

void MiTokenDialogue::readLine(const QString &line)
{
    if (line.startsWith(QLatin1String("(gdb)")))
        return;
    int digits = 0;
    while (digits < line.size() && line.at(digits).isDigit())
        ++digits;
    if (digits > 0 && digits < line.size() && line.at(digits) == QLatin1Char('^')) {
        bool ok = false;
        const int token = line.leftRef(digits).toInt(&ok);
        if (ok && token != 0 && token == m_redirectOffToken) {
            // The batch is in the file now.
            m_redirectOffToken = 0;
            m_records.clear();
            readRedirected();
            if (--m_outstanding == 0 && m_loop)
                m_loop->quit();
            return;
        }
        if (ok && token >= m_firstToken && token <= m_lastToken && !m_replies.contains(token)) {
            m_replies.insert(token, m_records + line.mid(digits) + QLatin1Char('\n'));
            if (--m_outstanding == 0 && m_loop)
                m_loop->quit();
        }
        m_records.clear();
        return;
    }
    // Stream and asynchronous records before a result record belong to its command. Only the
    // stream records are kept.
    if (!line.isEmpty() &&
        (line.at(0) == QLatin1Char('~') || line.at(0) == QLatin1Char('&') ||
         line.at(0) == QLatin1Char('@')))
        m_records += line + QLatin1Char('\n');
}
