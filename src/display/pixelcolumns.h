#pragma once

#include "minmaxreduction.h"

#include <vector>

// Where the pixel columns of a run of consecutive sample keys begin, for one key mapping (the
// columns forEachPixelColumn visits). The columns depend only on the keys and the mapping, not
// on the values, so the graphs of a plot that show the same keys share one of these and the
// columns are found once a draw instead of once a graph.
class PixelColumns
{
public:
    // The first key of each pixel column that the keys [from, to) fall in under mapping, left
    // to right, followed by to. Found again only when mapping, from or to differ from the last
    // call. mapping must be laid out (width > 0, upper > lower).
    const std::vector<qint64> &starts(const KeyPixelMapping &mapping, qint64 from, qint64 to);

private:
    KeyPixelMapping m_mapping;
    qint64 m_from = 0;
    qint64 m_to = -1; // nothing found yet
    std::vector<qint64> m_starts;
};
