#include "gdbsession.h"

#include "gdbthread.h"
#include "log.h"
#include "platform.h"

#include <QCoreApplication>

namespace {

// The first position at or after from where marker starts a line of text; -1 if none.
int indexAtLineStart(const QString &text, QLatin1String marker, int from)
{
    for (int at = text.indexOf(marker, qMax(0, from)); at >= 0; at = text.indexOf(marker, at + 1)) {
        if (at == 0 || text.at(at - 1) == QLatin1Char('\n'))
            return at;
    }
    return -1;
}

} // namespace

GdbSession::GdbSession(QObject *parent)
    : QObject(parent)
{
}

GdbSession::~GdbSession()
{
    releaseThread();
}

void GdbSession::releaseThread()
{
    if (!m_thread)
        return;
    disconnect(m_thread, nullptr, this, nullptr);
    if (m_thread->isRunning()) {
        m_thread->killDebugger();
        m_thread->wait();
    }
    delete m_thread;
    m_thread = nullptr;
}

void GdbSession::start()
{
    releaseThread();
    clearReply();
    m_ended = false;
    m_silenceExpired = false;
    m_endCode = 0;
    m_commandCount = 0;
    m_thread = new CGDBThread(m_program);
    // Chunks and the end of an earlier debugger can still be queued for this session after
    // its thread was released (a disconnect does not withdraw posted calls): only the calls
    // of the current thread's generation get through.
    const quint64 generation = ++m_generation;
    connect(m_thread, &CGDBThread::gdb_console_stdout, this,
            [this, generation](const QString &text) {
                if (generation == m_generation)
                    onGdbConsoleStdout(text);
            });
    connect(m_thread, &CGDBThread::gdb_thread_end, this, [this, generation](int endCode) {
        if (generation == m_generation)
            onGdbThreadEnd(endCode);
    });
    m_thread->start(QThread::InheritPriority);
}

void GdbSession::clearReply()
{
    m_replyComplete = false;
    m_promptSeen = false;
    m_doneSearchFrom = 0;
    m_skipStalePrompt = false;
    m_staleText.clear();
    m_reply.clear();
}

void GdbSession::sendGdbCommand(const QString &command)
{
    const bool staleExpected = m_replyComplete && !m_promptSeen;
    clearReply();
    m_skipStalePrompt = staleExpected;
    writeLog(QStringLiteral("###SEND: ") + command + QStringLiteral("###\r\n"));
    ++m_commandCount;
    if (!m_thread)
        return;
    emit m_thread->gdb_write(toLocal8BitText(command + QLatin1Char('\n')));
}

void GdbSession::onGdbConsoleStdout(const QString &chunk)
{
    m_sinceOutput.restart();
    if (m_outputSink) {
        m_outputSink(chunk);
        return;
    }
    QString text = chunk;
    if (m_skipStalePrompt) {
        // Drop a leading prompt line left over from the last command; anything else ends the
        // look-out and counts as output of the current command.
        m_staleText += text;
        const QString head = m_staleText.trimmed();
        const QLatin1String prompt("(gdb)");
        if (head.size() < prompt.size() && QLatin1String(prompt).startsWith(head))
            return; // too short to tell yet
        if (head.startsWith(prompt)) {
            const int lineEnd = m_staleText.indexOf(QLatin1Char('\n'), m_staleText.indexOf(prompt));
            if (lineEnd < 0)
                return; // the rest of the prompt line is still to come
            text = m_staleText.mid(lineEnd + 1);
        } else {
            text = m_staleText;
        }
        m_skipStalePrompt = false;
        m_staleText.clear();
        if (text.isEmpty())
            return;
    }
    if (m_replyComplete) {
        // Late output of a reply already logged: logged once itself, not added to the reply.
        writeLog(QStringLiteral("@@@RECV: ") + text + QStringLiteral("@@@\r\n\r\n"));
        return;
    }
    const int oldSize = m_reply.size();
    m_reply += text;
    const QLatin1String prompt("(gdb)");
    const QLatin1String quitEcho("&\"quit\\n\"");
    const QLatin1String done("^done");
    if (indexAtLineStart(m_reply, prompt, oldSize - prompt.size() + 1) >= 0) {
        m_promptSeen = true;
        m_replyComplete = true;
    }
    // Only text that can hold a marker not seen before is searched: the new chunk and the
    // marker's length before it, where a marker split over two chunks starts.
    if (indexAtLineStart(m_reply, quitEcho, oldSize - quitEcho.size() + 1) >= 0)
        m_replyComplete = true;
    // The debugger writes the result record in pieces ("^done", then ",value=..."): the
    // record counts once its line has ended, so that its fields belong to this reply.
    const int doneAt = indexAtLineStart(m_reply, done, m_doneSearchFrom);
    if (doneAt >= 0) {
        m_doneSearchFrom = doneAt;
        if (m_reply.indexOf(QLatin1Char('\n'), doneAt) >= 0)
            m_replyComplete = true;
    } else {
        m_doneSearchFrom = qMax(0, m_reply.size() - done.size() + 1);
    }
    if (m_replyComplete)
        writeLog(QStringLiteral("@@@RECV: ") + m_reply + QStringLiteral("@@@\r\n\r\n"));
}

void GdbSession::onGdbThreadEnd(int endCode)
{
    m_ended = true;
    m_endCode = endCode;
    emit gdbThreadEnded(endCode);
}

bool GdbSession::waitGdbReply()
{
    // The limit counts silence, not total time: a long reply that keeps arriving in chunks is
    // awaited to its end.
    m_sinceOutput.start();
    while (!m_replyComplete && !m_ended && m_sinceOutput.elapsed() < m_silenceLimit) {
        QThread::msleep(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (!m_replyComplete && m_ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!m_replyComplete && !m_ended)
        m_silenceExpired = true;
    return m_replyComplete;
}

void GdbSession::kill()
{
    if (m_thread)
        m_thread->killDebugger();
}

void GdbSession::finish()
{
    if (!m_thread)
        return;
    m_sinceOutput.start();
    while (!m_ended && m_thread->isRunning() && m_sinceOutput.elapsed() < m_silenceLimit) {
        QThread::msleep(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (m_thread->isRunning()) {
        m_thread->killDebugger();
        m_thread->wait();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
