/*
 * Turns the megabyte setting into the store's byte bound and words the store's state for display,
 * keeping no state of its own.
 */
#include "capturebudget.h"

#include "capturestore.h"

#include <cmath>

void CaptureBudget::apply(CaptureStore &store, double megabytes, bool rolling)
{
    // Fractions count, so 0.5 becomes 524288 bytes; zero or less leaves the store unbounded.
    store.setMemoryBudget(qint64(std::llround(megabytes * double(BytesPerMB))),
                          rolling ? CaptureStore::AtBudget::Roll : CaptureStore::AtBudget::Stop);
}

QString CaptureBudget::durationText(qint64 seconds)
{
    // 3725 gives "1:02:05".
    seconds = qMax<qint64>(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString CaptureBudget::statusText(const CaptureStore &store, quint32 periodUs)
{
    const qint64 budgetRecords = store.budgetRecords();
    if (budgetRecords < 0 || periodUs == 0)
        return QString();
    // Read before the count, which only grows while appending, so held cannot turn negative.
    const qint64 first = store.firstReadableRecord();
    const qint64 held = store.recordCount() - first;
    if (store.atBudget() == CaptureStore::AtBudget::Roll && first > 0)
        return QStringLiteral("滚动保留 ") + durationText(held * qint64(periodUs) / 1000000);
    // Whole chunk sets count: at 12 bytes a record, 1 MB holds one set of 65536 records, 0:01:05
    // at 1000 us.
    const qint64 left = qMax<qint64>(0, budgetRecords - held);
    return QStringLiteral("内存余量 ") + durationText(left * qint64(periodUs) / 1000000);
}

QString CaptureBudget::reachedText(const CaptureStore &store)
{
    return QStringLiteral("已达内存预算（%1 MB），采集已停止，保留%2条记录。")
        .arg(store.memoryBudget() / BytesPerMB)
        .arg(store.recordCount());
}

QString CaptureBudget::droppedNote(const CaptureStore &store)
{
    // releaseBefore() advances this too, so only a rolling store's count is reported as dropped.
    const qint64 dropped = store.firstReadableRecord();
    if (dropped <= 0 || store.atBudget() != CaptureStore::AtBudget::Roll)
        return QString();
    return QStringLiteral("（滚动采集：最早的%1条记录已丢弃）").arg(dropped);
}
