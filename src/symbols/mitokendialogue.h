#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class GdbSession;

// Many questions to the debugger at once: every command gets its own MI token ("17-data-
// evaluate-expression &(x)" is answered "17^done,value=..."), all are written back to back,
// and the replies are matched to their commands by token. The debugger never waits for us and
// we never wait per command.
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

    // Commands sent by this dialogue so far.
    int commandCount() const { return m_commandCount; }

private:
    void onOutput(const QString &chunk);
    void readLine(const QString &line);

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
};
