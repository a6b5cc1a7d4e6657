#pragma once

#include <QString>

// A time or a duration in microseconds as milliseconds, with as many decimals as it has: "1020"
// for a whole millisecond, "1020.1" or "0.25" for the steps of faster sampling, at most three
// ("1020.125"). Negative values keep their sign.
QString timeTextMs(qint64 us);
