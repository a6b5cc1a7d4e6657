#include "mitokendialogue.h"

#include "gdbsession.h"
#include "gdbthread.h"
#include "log.h"
#include "platform.h"

#include <QEventLoop>
#include <QTimer>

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
    m_replies.clear();
    m_firstToken = m_nextToken;
    m_outstanding = commands.size();
    QByteArray bytes;
    for (const QString &command : commands) {
        const QString line = QString::number(m_nextToken++) + command;
        writeLog(QStringLiteral("###SEND: ") + line + QStringLiteral("###\r\n"));
        bytes += toLocal8BitText(line + QLatin1Char('\n'));
    }
    m_lastToken = m_nextToken - 1;
    m_commandCount += commands.size();

    CGDBThread *thread = m_session.thread();
    if (thread && !m_session.debuggerEnded()) {
        emit thread->gdb_write(bytes);
        // Wait for the last reply, the end of the debugger, or a silence as long as the
        // session's own limit; output arriving restarts the silence.
        QEventLoop loop;
        QTimer silence;
        silence.setInterval(qMax(1, m_session.silenceLimit()));
        connect(&silence, &QTimer::timeout, &loop, [this, &loop, &silence]() {
            if (m_heard) {
                m_heard = false;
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
        if (m_outstanding > 0 && !m_session.debuggerEnded())
            m_session.setSilenceExpired();
    }
    replies.reserve(commands.size());
    for (int token = m_firstToken; token <= m_lastToken; ++token)
        replies.append(m_replies.value(token));
    m_replies.clear();
    return replies;
}

void MiTokenDialogue::onOutput(const QString &chunk)
{
    m_heard = true;
    // Each chunk is logged once, as it came.
    writeLog(QStringLiteral("@@@RECV: ") + chunk + QStringLiteral("@@@\r\n\r\n"));
    m_partial += chunk;
    int from = 0;
    for (;;) {
        const int lineEnd = m_partial.indexOf(QLatin1Char('\n'), from);
        if (lineEnd < 0)
            break;
        int stop = lineEnd;
        if (stop > from && m_partial.at(stop - 1) == QLatin1Char('\r'))
            --stop;
        readLine(m_partial.mid(from, stop - from));
        from = lineEnd + 1;
    }
    m_partial.remove(0, from);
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
