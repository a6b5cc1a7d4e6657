#pragma once

#include <QString>
#include <QtGlobal>

// The sample index under a key-axis coordinate: the coordinate rounded to single precision,
// its floor, truncated to an integer.
qint64 dataTipIndex(double key);

// The tool tip text: "time=<t> ms\r\nx=<key as integer>\r\ny=<value>", time and value in
// printf's %g form (6 significant digits, exponent form from 1000000 on), independent of the
// locale.
QString dataTipText(quint32 timestamp, double key, double value);
