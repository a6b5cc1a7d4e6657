#pragma once

// Sampling through a probe link for a fixed time, as the benchmarks of the links do it.

#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"
#include "sampling/probelink.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

// Opens and starts the link with settings, reads its records into table for seconds, then
// closes it. Returns the seconds sampled, or -1 after a failed start (told on stderr); the gaps
// counted in the records' times go to *gaps when given.
inline double sampleThroughLink(const ProbeStartSettings &settings, ChannelTable &table,
                                int seconds, quint64 *gaps = nullptr)
{
    ProbeLink link;
    ProbeOutcome outcome = link.open(settings);
    if (outcome.ok())
        outcome = link.start(settings, table);
    if (!outcome.ok()) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(outcome.text));
        return -1;
    }
    HssRecordReader reader(table);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        if (reader.readOnce(link.functions()->JLINK_HSS_Read) < 0) {
            std::fprintf(stderr, "read failed\n");
            break;
        }
        QThread::msleep(1);
    }
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    link.close();
    if (gaps)
        *gaps = reader.gaps().gaps();
    return elapsed;
}
