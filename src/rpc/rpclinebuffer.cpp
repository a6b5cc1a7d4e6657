/*
 * Cuts a byte stream that arrives in arbitrary pieces into lines, with a limit on their length.
 * Bytes are appended as they come, then next() is called until it returns None; m_start moves over
 * the buffer so that taking a line does not shift the rest.
 */
#include "rpclinebuffer.h"

RpcLineBuffer::RpcLineBuffer(int maxLineBytes)
    : m_maxLineBytes(maxLineBytes)
{
}

void RpcLineBuffer::append(const QByteArray &bytes)
{
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    m_buffer.append(bytes);
}

RpcLineBuffer::Next RpcLineBuffer::next(QByteArray &line)
{
    // Reported as soon as the line is known to be too long, before the lines after it.
    if (m_oversizeDue) {
        m_oversizeDue = false;
        return Next::Oversize;
    }
    for (;;) {
        const int end = m_buffer.indexOf('\n', m_start);
        if (m_discarding) {
            if (end < 0) {
                m_buffer.clear();
                m_start = 0;
                break;
            }
            m_start = end + 1;
            m_discarding = false;
            continue;
        }
        if (end < 0) {
            if (pendingBytes() > m_maxLineBytes) {
                m_buffer.clear();
                m_start = 0;
                m_discarding = true;
                m_oversizeDue = true;
            }
            break;
        }
        const int length = end - m_start;
        // One byte over the limit passes here because it may be the "\r". With a limit of 65536, a
        // length of 65537 ending in "\r" is chopped to 65536 and handed out; without the "\r" the
        // check below reports it as oversize.
        if (length > m_maxLineBytes + 1) {
            m_start = end + 1;
            return Next::Oversize;
        }
        line = m_buffer.mid(m_start, length);
        if (line.endsWith('\r'))
            line.chop(1);
        m_start = end + 1;
        if (m_start == m_buffer.size()) {
            m_buffer.clear();
            m_start = 0;
        }
        if (line.size() > m_maxLineBytes)
            return Next::Oversize;
        return Next::Line;
    }
    if (m_oversizeDue) {
        m_oversizeDue = false;
        return Next::Oversize;
    }
    // Keep the held part from growing by handed-out lines.
    if (m_start > 65536) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    return Next::None;
}
