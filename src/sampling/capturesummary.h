#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class ChannelTable;

// Figures of a finished capture for a report: how many records, over what time, at what
// rate, how many time steps differ from the sampling period (lost or late records), and per
// channel the smallest, largest and mean value.
struct CaptureSummary
{
    struct ChannelFigures
    {
        QString expression;
        bool hasValues = false; // false for a channel of unknown type or without samples
        double minimum = 0;
        double maximum = 0;
        double mean = 0;
    };

    qint64 records = 0;
    double durationSeconds = 0; // from the first to the last time stamp
    double meanRate = 0; // records per second over that time; 0 with fewer than two
    // Steps between consecutive time stamps larger than one period (records lost on the way)
    // or going back, as TimestampGapCounter counts them.
    qint64 irregularSteps = 0;
    QVector<ChannelFigures> channels;

    // Reads the table's capture, sampled every table.periodUs microseconds.
    static CaptureSummary of(const ChannelTable &table);

    // The summary as text lines (locale-independent numbers).
    QStringList lines() const;
};
