#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class GdbSession;

// Many questions to the debugger at once: every command gets its own MI token ("17-data-
// evaluate-expression &(x)" is answered "17^done,value=..."), all are written back to back,
// and the replies are matched to their commands by token. The debugger never waits for us and
// we never wait per command.
//
// A large batch is answered into a file rather than through the pipe: the debugger writes its
// console stream to a pipe one character per write call, so a batch of type answers cost it
// (and the thread relaying its output) far more in system calls than in the answers. The batch
// goes between "-gdb-set logging enabled on" and "... off" with the output redirected to a file
// of the dialogue's own; once the "off" is answered on the pipe, the file's new part is read
// like pipe output. A debugger without these settings answers "^error" to them and the batch's
// replies come through the pipe as ever.
//
// The questions of a large batch cost the debugger more still on their way in: it reads its
// command input one byte per system call. Where the debugger has Python, a large batch goes
// to it as a file instead, in one command, and its answers come back in a file (PythonBatch);
// each question is still logged and counted as a command. Where it has none, or a batch breaks
// off, batches go over the pipe as above.
//
// While a dialogue exists it takes the output of the session's debugger; the session gets it
// back when the dialogue goes. The session keeps owning the debugger process and its end.
class MiTokenDialogue : public QObject
{
    Q_OBJECT

public:
    explicit MiTokenDialogue(GdbSession &session, QObject *parent = nullptr);
    ~MiTokenDialogue() override;

    // Sends all commands and processes events until every one is answered, the debugger has
    // ended, or the session's silence limit (in ms) went by without output. Returns one reply
    // per command, in command order: the stream records the command printed and its result
    // record, without the token. A command left unanswered gets an empty reply; when the
    // silence ended the wait, the session's silenceExpired() is set.
    QStringList exchangeAll(const QStringList &commands);

    // Commands sent by this dialogue so far, the switches of the redirection included.
    int commandCount() const { return m_commandCount; }

    // Batches of at least this many commands are answered into a file.
    static constexpr int RedirectMinimum = 64;
    // Whether large batches are answered into a file (the default).
    void setRedirectLargeBatches(bool redirect) { m_redirectLargeBatches = redirect; }
    // Whether large batches go to the debugger's Python, where it has one (the default; see
    // PythonBatch). Batches that do not go there are sent as they stand.
    void setPythonBatches(bool python) { m_pythonBatches = python; }

private:
    void onOutput(const QString &chunk);
    void readLine(const QString &line);
    // Reads every whole line of text (readLine) and takes them out of it; an unfinished last
    // line stays.
    void readLines(QString &text);
    // Reads what the debugger has added to the redirection file since the last read.
    void readRedirected();
    // Sets the redirection file up (once per dialogue, in an exchange of its own); whether
    // batches can be redirected.
    bool redirectReady();
    // Size of the redirection file now (0 when there is none).
    qint64 redirectedSize() const;
    // The dialogue's folder (made once); whether it is there.
    bool directoryReady();
    // Loads the answering function into the debugger's Python (once per dialogue); whether
    // batches can go there.
    bool pythonReady();
    // Has commands answered by the debugger's Python; false when they cannot go that way
    // (nothing was sent). A batch that breaks off is finished the MI way.
    bool exchangeThroughPython(const QStringList &commands, QStringList *replies);

    GdbSession &m_session;
    int m_nextToken = 1;
    int m_commandCount = 0;
    // Replies of the running exchange by token; a token is outstanding while it has no entry.
    QHash<int, QString> m_replies;
    int m_firstToken = 0;
    int m_lastToken = 0;
    int m_outstanding = 0;
    // Text of the line still being received.
    QString m_partial;
    // Stream records seen since the last result record: they belong to the next one.
    QString m_records;
    // Output arrived since the silence timer was last started.
    bool m_heard = false;
    // The wait of the running exchange, ended by its last reply.
    class QEventLoop *m_loop = nullptr;

    bool m_redirectLargeBatches = true;
    bool m_pythonBatches = true;
    // The Python batch set up in the dialogue's folder (null when there is none), whether it
    // was tried, and whether one is being answered.
    std::unique_ptr<class PythonBatch> m_python;
    bool m_pythonTried = false;
    bool m_pythonRunning = false;
    // The dialogue's folder (made with the first large batch), the redirection file's path, how
    // much of it has been read, and the token of the running batch's "off" (0: none).
    std::unique_ptr<class QTemporaryDir> m_redirectDir;
    QString m_redirectPath;
    qint64 m_redirectRead = 0;
    int m_redirectOffToken = 0;
    bool m_redirectTried = false;
};
