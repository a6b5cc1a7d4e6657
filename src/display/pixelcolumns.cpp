/*
 * Remembers the column starts of the last mapping and key range; a call with other arguments
 * refills the same vector, changing what earlier returned references show.
 */
#include "pixelcolumns.h"

const std::vector<qint64> &PixelColumns::starts(const KeyPixelMapping &mapping, qint64 from,
                                                qint64 to)
{
    if (mapping == m_mapping && from == m_from && to == m_to)
        return m_starts;
    m_mapping = mapping;
    m_from = from;
    m_to = to;
    m_starts.clear();
    const qint64 count = to - from;
    for (qint64 first = 0; first < count; first = pixelColumnEnd(first, count, from, mapping))
        m_starts.push_back(from + first);
    // An empty or reversed range leaves from as the only entry.
    m_starts.push_back(qMax(from, to));
    return m_starts;
}
