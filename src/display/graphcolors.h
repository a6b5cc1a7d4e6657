#pragma once

#include <QColor>

#include <array>

// The pen colours of the graphs: graph i takes entry i of graphColors (entries 22 and 23 are
// the same colour).
extern const std::array<QRgb, 32> graphColors;

// The colour of graph index: entry index of graphColors for the first 32 graphs; for further
// graphs a sequence of saturated hues spaced by the golden angle, so neighbours differ clearly.
QColor graphColor(int index);
