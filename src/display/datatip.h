#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class ChannelTable;

// The sample index under a key-axis coordinate: its floor, in double precision (a sample index
// stays exact far beyond any capture), truncated to an integer; saturated far outside.
qint64 dataTipIndex(double key);

// The time stamp of channel 0's sample under a key-axis coordinate, the sample found by
// dataTipIndex; none when the table has no channels or no sample lies there. The tool tip and
// the time measurement share it.
std::optional<quint32> sampleTimeAt(const ChannelTable &table, double key);

// The tool tip text: "time=<t> ms\r\nx=<key as integer>\r\ny=<value>", time and value in
// printf's %g form (6 significant digits, exponent form from 1000000 on), independent of the
// locale.
QString dataTipText(quint32 timestamp, double key, double value);
