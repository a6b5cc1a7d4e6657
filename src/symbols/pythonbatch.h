#pragma once

#include <QString>
#include <QStringList>

// A batch of questions answered by the debugger's own Python in one command. The debugger
// reads its command input one byte per system call; a batch of thousands of questions (a few
// hundred kilobytes) costs it more in those calls than in the answers. Written to a file
// instead, the questions go over in one short line ("python tenlarix_answer(...)"), and the
// answers come back in a file of their own, from which each question's reply is made as the
// MI gives it:
//   - a console command ("ptype (x)", "set ..."): its console output, "~\"...\"" and "^done";
//   - an evaluation ("-data-evaluate-expression \"e\""): "^done,value=\"...\"", the value
//     printed as the MI prints it;
//   - an error: "&\"message\"" and "^error,msg=\"message\"".
// Only these kinds of command can go; a batch holding another goes the MI way.
class PythonBatch
{
public:
    // Files live in directory (one of the caller's own, which it keeps).
    explicit PythonBatch(const QString &directory);

    // Whether the directory's path can be written into a Python string as it stands.
    bool usable() const;
    // Writes the definition of the answering function; the command that loads it.
    bool writeDefinition(QString *command) const;
    // Writes commands as questions; false (nothing to send) when one cannot go this way.
    bool writeQuestions(const QStringList &commands) const;
    // The command that answers the questions written last.
    QString answerCommand() const;
    // Bytes of answers written so far (the debugger writes them as it goes).
    qint64 answeredSize() const;
    // The replies to the questions written last, in order, as the MI gives them (without a
    // token); fewer than asked when the answers file ends early.
    QStringList readReplies() const;

    // The question line for an MI command line ("C" + console command or "E" + expression);
    // empty when it cannot go in a batch.
    static QString questionLine(const QString &command);
    // The MI reply for one answer: status 0 console text, 1 error, 2 value.
    static QString replyFor(int status, const QString &text);

private:
    QString path(const char *name) const;

    QString m_directory;
};
