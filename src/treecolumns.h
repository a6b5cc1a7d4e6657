#pragma once

#include <QVector>

// Widths of the variable tree's columns for a viewport width and a section count. Five
// sections share the width as 6 : 5 : 2.2 : 3.8 : 3.9 of 21 parts (a sliver stays free at the
// right so no horizontal scroll bar appears); any other count shares it evenly. No sections:
// an empty result.
QVector<int> treeColumnWidths(int viewportWidth, int sectionCount);
