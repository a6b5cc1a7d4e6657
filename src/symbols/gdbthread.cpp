#include "gdbthread.h"

#include "debuggerprocess.h"
#include "mireply.h"
#include "platform.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTimer>

#include <memory>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

CGDBThread::CGDBThread(const QString &program, QObject *parent)
    : QThread(parent)
    , m_program(program.isEmpty() ? findDebuggerProgram() : program)
{
}

CGDBThread::~CGDBThread()
{
    if (isRunning()) {
        killDebugger();
        wait();
    }
}

void CGDBThread::killDebugger()
{
    QMutexLocker lock(&m_processMutex);
    m_killRequested = true;
    if (m_process)
        QMetaObject::invokeMethod(m_process, "kill", Qt::QueuedConnection);
}

void CGDBThread::run()
{
    const QFileInfo programInfo(m_program);
    if (m_program.isEmpty() || !programInfo.isFile()) {
        emit gdb_thread_end(EndDebuggerMissing);
        return;
    }

    QTemporaryDir workDir(QDir::tempPath() + QStringLiteral("/tenlarix-gdb-XXXXXX"));
    auto process = std::make_unique<DebuggerProcess>();
    process->setInputChannelMode(QProcess::ManagedInputChannel);
    process->setProcessChannelMode(QProcess::MergedChannels);
#if defined(Q_OS_WIN)
    process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
    });
#endif

    // The output is UTF-8; a stateful decoder keeps a character whose bytes are split between
    // two reads whole, and the bytes the debugger escaped inside its strings are joined with
    // the raw ones first.
    std::unique_ptr<QTextDecoder> decoder(QTextCodec::codecForName("UTF-8")->makeDecoder());
    QByteArray carry;
    // The debugger writes its console stream one character per write: relayed as it came,
    // every character would be a signal and a wake-up of the receiving thread. Whole lines
    // are relayed instead (every record ends with one); a line that stays unfinished is
    // relayed after a short wait, so a debugger that stops mid-line is still heard.
    QByteArray unfinished;
    QTimer unfinishedWait;
    unfinishedWait.setSingleShot(true);
    unfinishedWait.setInterval(UnfinishedLineWaitMs);
    QProcess *p = process.get();
    enum class Relay { Lines, Everything, Last };
    auto relay = [this, p, &decoder, &carry, &unfinished, &unfinishedWait](Relay what) {
        QByteArray read = p->readAllStandardOutput();
        // A zero byte is no text: drop it, and only it, so the rest of the chunk still counts.
        read.replace('\0', QByteArray());
        unfinished += read;
        const int cut = what == Relay::Lines ? unfinished.lastIndexOf('\n') + 1 : unfinished.size();
        QByteArray data = unfinished.left(cut);
        unfinished.remove(0, cut);
        if (unfinished.isEmpty())
            unfinishedWait.stop();
        else if (!unfinishedWait.isActive())
            unfinishedWait.start();
        const bool last = what == Relay::Last;
        if (data.isEmpty() && !(last && !carry.isEmpty()))
            return;
        data = MiReply::joinEscapedBytes(data, &carry);
        if (last && !carry.isEmpty())
            data += MiReply::joinEscapedBytes(QByteArray(), &carry);
        if (!data.isEmpty())
            emit gdb_console_stdout(decoder->toUnicode(data));
    };
    connect(
        p, &QProcess::readyReadStandardOutput, p, [relay]() { relay(Relay::Lines); },
        Qt::DirectConnection);
    connect(
        &unfinishedWait, &QTimer::timeout, p, [relay]() { relay(Relay::Everything); },
        Qt::DirectConnection);
    connect(
        this, &CGDBThread::gdb_write, p, [p](const QByteArray &data) { p->write(data); },
        Qt::QueuedConnection);
    connect(
        p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), p,
        [this, relay](int exitCode, QProcess::ExitStatus) {
            relay(Relay::Last);
            emit gdb_thread_end(exitCode);
            // QThread::quit is thread-safe: the loop ends even when the thread that owns
            // this object is busy.
            quit();
        },
        Qt::DirectConnection);

    process->setWorkingDirectory(workDir.isValid() ? workDir.path() : QDir::tempPath());
    {
        QMutexLocker lock(&m_processMutex);
        if (m_killRequested) {
            emit gdb_thread_end(EndNotStarted);
            return;
        }
        m_process = p;
    }
    process->start(m_program, {QStringLiteral("--interpreter=mi"), QStringLiteral("-nx")},
                   QIODevice::ReadWrite);
    const bool started = process->waitForStarted(-1);
    if (started)
        exec();
    {
        QMutexLocker lock(&m_processMutex);
        m_process = nullptr;
    }
    if (!started) {
        emit gdb_thread_end(EndNotStarted);
        return;
    }
    // A kill that arrived after the finished notification leaves nothing running; make sure
    // of it before the object goes.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(-1);
    }
}
