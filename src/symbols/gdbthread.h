#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

class QProcess;

// Worker thread that runs the GNU debugger in machine-interface mode (without the user's
// start-up files; the symbol file is handed over as a command, so that its outcome comes as a
// result record). It relays the output of the debugger (standard error merged in) as
// gdb_console_stdout, in whole lines (an unfinished one after UnfinishedLineWaitMs), writes the
// bytes of gdb_write into the debugger's standard input, and reports the end of the run with
// gdb_thread_end. One object serves one symbol file.
//
// The debugger runs in a folder of its own, removed when it has ended, with core dumps off: a
// debugger that crashes on a corrupted file leaves nothing beside the program or the file.
class CGDBThread : public QThread
{
    Q_OBJECT

public:
    // End codes of gdb_thread_end besides the debugger's own exit code.
    static constexpr int EndDebuggerMissing = -2;
    static constexpr int EndNotStarted = -1;
    // Milliseconds an unfinished output line waits for its end before it is relayed as it is.
    static constexpr int UnfinishedLineWaitMs = 50;

    // program: the debugger to run; empty means findDebuggerProgram().
    explicit CGDBThread(const QString &program = QString(), QObject *parent = nullptr);
    ~CGDBThread() override;

    // The debugger program this thread runs (resolved at construction; empty when none exists).
    QString program() const { return m_program; }

    // Ends this thread's own debugger process (and no other), from any thread. Before the
    // process has started, it keeps it from starting.
    void killDebugger();

signals:
    void gdb_console_stdout(QString text);
    void gdb_thread_end(int endCode);
    void gdb_write(QByteArray data);

protected:
    void run() override;

private:
    const QString m_program;
    // Guards m_process and m_killRequested, which the GUI thread reads to end the debugger.
    QMutex m_processMutex;
    QProcess *m_process = nullptr;
    bool m_killRequested = false;
};
