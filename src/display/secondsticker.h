#pragma once

#include <qcustomplot.h>

#include <QMap>

#include <functional>

class CaptureStore;

// Key-axis ticks for a key axis of sample indices, placed at round times: the times of the
// capture's records in seconds from its first readable record, at a step of 1, 2, 2.5 or 5 times
// a power of ten chosen for the times in view. A tick lies where its time falls between two
// records (linear between their times) and is labelled with that time. No store, or no record
// in view: no ticks.
class SecondsTicker : public QCPAxisTicker
{
public:
    // The capture whose times label the axis; may give null.
    using Store = std::function<const CaptureStore *()>;
    void setStore(Store store) { m_store = std::move(store); }

protected:
    QVector<double> createTickVector(double tickStep, const QCPRange &range) override;
    QVector<QString> createLabelVector(const QVector<double> &ticks, const QLocale &locale,
                                       QChar formatChar, int precision) override;
    int getSubTickCount(double tickStep) override;

private:
    Store m_store;
    // The ticks' times from the last createTickVector in seconds, by tick, and their decimals.
    QMap<double, double> m_tickSeconds;
    int m_decimals = 0;
};
