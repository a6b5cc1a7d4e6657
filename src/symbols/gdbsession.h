#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

class CGDBThread;

// A reply is complete at the first of its end markers, each only at the start of a line (so a
// marker inside a console string, such as a file or variable name, does not count): the prompt
// "(gdb)", the result record "^done" (once its line has ended) or the echo of "quit"
// (&"quit\n").
//
// The dialogue with the debugger of one symbol-file load, in the thread that owns the session
// (the GUI thread in the window): start the debugger thread, send one command at a time,
// collect the reply until an end marker, wait for it while processing events, and end the
// debugger. Every command and every complete reply goes to the diagnostic log once; output
// that arrives after its reply was complete is logged as it comes, once. Output and the end
// of a debugger thread that this session has already replaced are dropped.
class GdbSession : public QObject
{
    Q_OBJECT

public:
    // Milliseconds without any output after which a wait gives up. A debugger reading a large
    // file on a busy machine can be silent for seconds; one silent for this long is stuck.
    static constexpr int DefaultSilenceLimit = 30000;

    explicit GdbSession(QObject *parent = nullptr);
    ~GdbSession() override;

    // The debugger program to run; empty (the default) means findDebuggerProgram().
    void setDebuggerProgram(const QString &program) { m_program = program; }
    QString debuggerProgram() const { return m_program; }

    void setSilenceLimit(int passes) { m_silenceLimit = passes; }
    int silenceLimit() const { return m_silenceLimit; }

    // Ends the debugger of an earlier start, empties the reply (the debugger's start-up output
    // is collected as the first reply) and starts a new debugger thread. The symbol file is
    // then handed over as a command (-file-exec-and-symbols).
    void start();

    // Empties the reply, logs the command and sends it with a line feed. Does not wait.
    // Commands sent after the debugger ended are lost.
    void sendGdbCommand(const QString &command);

    // Processes events in passes of 1 ms until the reply is complete, the debugger thread has
    // ended, or silenceLimit() ms went by without any output (silenceExpired() is then set).
    // Returns whether the reply is complete.
    bool waitGdbReply();

    // A wait since the last start gave up on a debugger that stayed silent past the limit.
    bool silenceExpired() const { return m_silenceExpired; }
    // Neither ended nor silent past the limit: further questions can be answered. A load
    // stops asking once this is false, instead of waiting out the limit for each question.
    bool answering() const { return !m_ended && !m_silenceExpired; }
    void setSilenceExpired() { m_silenceExpired = true; }

    // The output collected since the last command (or since start).
    const QString &reply() const { return m_reply; }
    bool replyComplete() const { return m_replyComplete; }

    // Clears the reply state without sending anything.
    void clearReply();

    // Whether the debugger thread has reported its end, and its end code (see CGDBThread).
    bool debuggerEnded() const { return m_ended; }
    int endCode() const { return m_endCode; }

    // Ends this session's own debugger process, no other.
    void kill();

    // Waits, processing events, up to silenceLimit() ms for the debugger thread to end;
    // kills the debugger if it is still running then. Returns when the thread is over.
    void finish();

    CGDBThread *thread() const { return m_thread; }

    // Commands sent through sendGdbCommand since the last start.
    int commandCount() const { return m_commandCount; }

    // While a sink is set (not null), every output chunk of the current debugger goes to it
    // instead of the reply (for a dialogue that matches replies by token); null gives the
    // output back to the reply.
    using OutputSink = std::function<void(const QString &chunk)>;
    void setOutputSink(OutputSink sink) { m_outputSink = std::move(sink); }

public slots:
    // Collects an output chunk and detects the end of the reply.
    void onGdbConsoleStdout(const QString &chunk);
    // Records the end of the debugger thread and passes it on as gdbThreadEnded.
    void onGdbThreadEnd(int endCode);

signals:
    void gdbThreadEnded(int endCode);

private:
    void releaseThread();

    QString m_program;
    int m_silenceLimit = DefaultSilenceLimit;
    CGDBThread *m_thread = nullptr;
    QString m_reply;
    bool m_replyComplete = false;
    // Restarted by every output chunk: the silence of the running wait.
    QElapsedTimer m_sinceOutput;
    bool m_silenceExpired = false;
    // Where the search for the result record "^done" goes on with the next chunk.
    int m_doneSearchFrom = 0;
    // The reply holds a prompt "(gdb)".
    bool m_promptSeen = false;
    // The last reply completed on its result record before its prompt came: the next output
    // may start with that prompt, which belongs to the last command, not to the current one.
    bool m_skipStalePrompt = false;
    QString m_staleText;
    // Counts the debugger threads started; output queued by an earlier one is dropped.
    quint64 m_generation = 0;
    bool m_ended = false;
    int m_endCode = 0;
    int m_commandCount = 0;
    OutputSink m_outputSink;
};
