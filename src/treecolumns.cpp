/*
 * Turns a viewport width into whole-pixel column widths, by fixed shares for five sections and by
 * integer division for other counts.
 */
#include "treecolumns.h"

#include <cmath>

QVector<int> treeColumnWidths(int viewportWidth, int sectionCount)
{
    QVector<int> widths;
    if (sectionCount <= 0)
        return widths;
    if (sectionCount == 5) {
        // A viewport of 210 gives a unit of 10 and widths 60, 50, 22, 38 and 39, together 209.
        const double unit = viewportWidth / 21.0;
        for (double share : {6.0, 5.0, 2.2, 3.8, 3.9})
            widths.append(static_cast<int>(std::round(unit * share)));
        return widths;
    }
    widths.fill(viewportWidth / sectionCount, sectionCount);
    return widths;
}
