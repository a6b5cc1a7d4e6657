#pragma once

#include <QString>
#include <QStringList>

// The reasons a probe library gives through the error callback of its open call. The callback
// is a plain C function without context and may be called on any thread (the sampling thread
// reads), so the reasons gather in one process-wide list: the program has one probe link open
// at a time. Each reason is also written to the diagnostic log.
class ProbeErrors
{
public:
    // The callback handed to the library's open call.
    static void collect(const char *text);
    // The reasons gathered since the last take, oldest first; the list is emptied.
    static QStringList take();
    // text, followed by a line end and the gathered reasons one a line, when there are any;
    // the list is emptied.
    static QString appendTo(const QString &text);
};
