#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class ChannelTable;

// The sample index under a key-axis coordinate: its floor, in double precision (a sample index
// stays exact far beyond any capture), truncated to an integer; saturated far outside.
qint64 dataTipIndex(double key);

// The time in microseconds of channel 0's sample under a key-axis coordinate, the sample found
// by dataTipIndex; none when the table has no channels or no sample lies there. The tool tip
// and the time measurement share it.
std::optional<qint64> sampleTimeAt(const ChannelTable &table, double key);

// The tool tip text: "time=<t> ms\r\nx=<key as integer>\r\ny=<value>", the time in
// milliseconds with the decimals it has (timeTextMs: "1020", "1020.1"), the value in printf's %g
// form (6 significant digits), independent of the locale.
QString dataTipText(qint64 timeUs, double key, double value);
