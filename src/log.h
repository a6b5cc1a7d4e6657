#pragma once

#include <QString>
#include <QStringList>

// Appends one line to the diagnostic log "Tenlarix.log": the calling thread's system id in
// lower-case hex (at least 4 digits), ": [", the local time "yyyy-MM-dd hh:mm:ss.zzz", "] ",
// then message unchanged (callers end it with "\r\n"). Thread-safe; the file stays open between
// lines and each line is handed to the system at once (no buffering in the process). Returns
// false when the file cannot be opened or the message was written short; never throws.
bool writeLog(const QString &message);
// writeLog for several messages at once: each gets the same prefix (one time), and all go in
// one write.
bool writeLogLines(const QStringList &messages);

// Switches the log on or off for the whole process (on by default). The command-line front
// end runs without it, so that scripted runs do not grow the window's log.
void setLogEnabled(bool enabled);

// Also writes every logged message, without the prefix and with "\n" line ends, to standard
// error (off by default; independent of setLogEnabled). The command line's capture shows the
// probe's start sequence this way.
void setLogEcho(bool enabled);

// Empties the log file; a failed open is ignored.
void clearLog();

// The prefix writeLog puts before a message, for the given thread id and time.
QString logLinePrefix(quint64 threadId, const class QDateTime &time);
