#pragma once

#include <QByteArray>

// Splits a client's byte stream into lines (one request a line, "\n"-terminated, an optional
// "\r" before it dropped). A line longer than the limit is not kept: its bytes are thrown away
// up to its end and it comes out once as an oversize line, so a client cannot make the server
// hold more than the limit for it.
class RpcLineBuffer
{
public:
    explicit RpcLineBuffer(int maxLineBytes);

    void append(const QByteArray &bytes);

    enum class Next {
        None, // no whole line yet
        Line, // line holds the next line, without its end
        Oversize, // a line over the limit was dropped
    };
    Next next(QByteArray &line);

    // Bytes held for lines not yet complete.
    int pendingBytes() const { return m_buffer.size() - m_start; }

private:
    int m_maxLineBytes;
    QByteArray m_buffer;
    int m_start = 0; // first byte not yet handed out
    bool m_discarding = false; // inside an oversize line: drop up to its end
    bool m_oversizeDue = false; // an oversize line was dropped and not yet reported
};
