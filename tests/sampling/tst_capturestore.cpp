#include "pagefaults.h"
#include "sampling/capturestore.h"

#include <QtEndian>
#include <QtTest>

#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// A body of one channel per entry of types, each as wide as its type, every channel holding
// the record index in its own type (floats as the index, integers truncated to their width).
QByteArray bodyFor(const QVector<ValueType> &types, quint32 index)
{
    QByteArray body;
    for (ValueType type : types) {
        unsigned char bytes[8] = {};
        switch (type) {
        case TYPE_FLOAT: {
            const float f = float(index);
            std::memcpy(bytes, &f, 4);
            break;
        }
        case TYPE_DOUBLE: {
            const double d = double(index);
            std::memcpy(bytes, &d, 8);
            break;
        }
        default:
            qToLittleEndian<quint32>(index, bytes);
            break;
        }
        body.append(reinterpret_cast<const char *>(bytes), valueTypeByteCount(type));
    }
    return body;
}

QVector<int> widths(const QVector<ValueType> &types)
{
    QVector<int> sizes;
    for (ValueType type : types)
        sizes << valueTypeByteCount(type);
    return sizes;
}

void append(CaptureStore &store, const QVector<ValueType> &types, quint32 index)
{
    const QByteArray body = bodyFor(types, index);
    store.appendRecord(qint64(index) * 2,
                       reinterpret_cast<const unsigned char *>(body.constData()));
}

} // namespace

class TestCaptureStore : public QObject
{
    Q_OBJECT

private slots:
    void copiesAcrossChunks_data();
    void copiesAcrossChunks();
    void swapExchangesCaptures();
    void valuesPerType();
    void unknownAndOversizedChannels();
    void resetDropsSamplesAndMemory();
    void releaseGivesBackConsumedChunks();
    void firstChunkGrowsWithItsRecords();
    void readersSeeWholeRecords_data();
    void readersSeeWholeRecords();
    void budgetStopsBeforeItsChunkSets_data();
    void budgetStopsBeforeItsChunkSets();
    void rollingKeepsTheNewestSpan_data();
    void rollingKeepsTheNewestSpan();
    void readersCopyWhileTheWriterRolls();
    void appendsTakeNoPageFaults_data();
    void appendsTakeNoPageFaults();
};

void TestCaptureStore::copiesAcrossChunks_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<bool>("growing");
    const qint64 chunk = CaptureStore::ChunkRecords;
    for (const bool growing : {false, true}) {
        const char *mode = growing ? " (growing first chunk)" : "";
        QTest::addRow("inside the first chunk%s", mode) << qint64(10) << qint64(100) << growing;
        QTest::addRow("across one boundary%s", mode) << chunk - 5 << qint64(10) << growing;
        QTest::addRow("across two boundaries%s", mode) << chunk - 1 << chunk + 2 << growing;
        QTest::addRow("starting on a boundary%s", mode) << 2 * chunk << qint64(7) << growing;
        QTest::addRow("to the end%s", mode) << chunk + 3 << qint64(-1) << growing;
    }
    // Across the first chunk's steps of growth (64, 128, ... records).
    QTest::newRow("across the growth steps") << qint64(60) << qint64(3000) << true;
}

// Copies that span chunk boundaries must join the chunks without a gap or a shift.
void TestCaptureStore::copiesAcrossChunks()
{
    QFETCH(qint64, first);
    QFETCH(qint64, count);
    QFETCH(bool, growing);
    const QVector<ValueType> types = {TYPE_UINT16, TYPE_UINT32, TYPE_UINT8};
    CaptureStore store;
    store.reset(types, widths(types),
                growing ? CaptureStore::FirstChunk::Growing : CaptureStore::FirstChunk::Full);
    const qint64 total = 2 * CaptureStore::ChunkRecords + 100;
    for (qint64 i = 0; i < total; ++i)
        append(store, types, quint32(i));
    QCOMPARE(store.recordCount(), total);

    const qint64 expected = count < 0 ? total - first : count;
    const QVector<SampleRecord> samples = store.copySamples(1, first, count);
    QCOMPARE(qint64(samples.size()), expected);
    std::vector<double> values(static_cast<size_t>(expected));
    QCOMPARE(store.copyValues(0, first, count, values.data()), expected);
    std::vector<qint64> times(static_cast<size_t>(expected));
    QCOMPARE(store.copyTimesUs(first, count, times.data()), expected);
    for (qint64 k = 0; k < expected; ++k) {
        const quint32 index = quint32(first + k);
        QCOMPARE(samples.at(int(k)).timeUs, qint64(index) * 2);
        QCOMPARE(samples.at(int(k)).type, qint32(TYPE_UINT32));
        QCOMPARE(sampleToDouble(samples.at(int(k))), double(index));
        QCOMPARE(values[size_t(k)], double(index & 0xffff));
        QCOMPARE(times[size_t(k)], qint64(index) * 2);
    }
    QCOMPARE(store.timeUs(first), first * 2);
    QCOMPARE(sampleToDouble(store.sample(2, first)), double(quint32(first) & 0xff));

    QCOMPARE(store.valueWidth(0), 2);
    std::vector<unsigned char> bytes(static_cast<size_t>(expected) * 2);
    QCOMPARE(store.copyValueBytes(0, first, count, bytes.data()), expected);
    for (qint64 k = 0; k < expected; ++k)
        QCOMPARE(qFromLittleEndian<quint16>(bytes.data() + 2 * k), quint16(first + k));
}

// swap exchanges layouts and samples whole; the copies read the other store's records.
void TestCaptureStore::swapExchangesCaptures()
{
    const QVector<ValueType> typesA = {TYPE_UINT8};
    const QVector<ValueType> typesB = {TYPE_DOUBLE, TYPE_UNKNOWN};
    CaptureStore a, b;
    a.reset(typesA, widths(typesA));
    b.reset(typesB, {8, 3});
    for (quint32 i = 0; i < 5; ++i)
        append(a, typesA, i);
    for (quint32 i = 0; i < CaptureStore::ChunkRecords + 1; ++i) {
        const QByteArray body = bodyFor({TYPE_DOUBLE}, i) + QByteArray(3, 'x');
        b.appendRecord(i, reinterpret_cast<const unsigned char *>(body.constData()));
    }
    a.swap(b);
    QCOMPARE(a.recordCount(), CaptureStore::ChunkRecords + 1);
    QCOMPARE(a.channelCount(), 2);
    QCOMPARE(a.bodyBytes(), 11);
    QCOMPARE(sampleToDouble(a.sample(0, CaptureStore::ChunkRecords)),
             double(CaptureStore::ChunkRecords));
    QCOMPARE(b.recordCount(), qint64(5));
    QCOMPARE(b.channelType(0), TYPE_UINT8);
    QCOMPARE(sampleToDouble(b.sample(0, 4)), 4.0);
    append(b, typesA, 5); // the writer goes on where the swapped-in capture ended
    QCOMPARE(sampleToDouble(b.sample(0, 5)), 5.0);
}

void TestCaptureStore::valuesPerType()
{
    const QVector<ValueType> types = {TYPE_UINT8, TYPE_UINT16, TYPE_UINT32, TYPE_CHAR,
                                      TYPE_SHORT, TYPE_INT,    TYPE_FLOAT,  TYPE_DOUBLE};
    CaptureStore store;
    store.reset(types, widths(types));
    QCOMPARE(store.bodyBytes(), 1 + 2 + 4 + 1 + 2 + 4 + 4 + 8);
    append(store, types, 0xFFFFFFFFu); // all bits set in every integer channel
    append(store, types, 3);
    const QVector<double> expected = {255, 65535, 4294967295.0, -1,
                                      -1,  -1,    4294967296.0, 4294967295.0};
    for (int c = 0; c < types.size(); ++c) {
        double value = 0;
        QCOMPARE(store.copyValues(c, 0, 1, &value), qint64(1));
        QCOMPARE(value, expected.at(c));
        QCOMPARE(store.channelType(c), types.at(c));
        QCOMPARE(sampleToDouble(store.sample(c, 1)), 3.0);
    }
}

// A channel of unknown type keeps its place in the record but stores nothing; a known type
// given more bytes than a sample holds keeps its first eight.
void TestCaptureStore::unknownAndOversizedChannels()
{
    CaptureStore store;
    store.reset({TYPE_UNKNOWN, TYPE_DOUBLE, TYPE_CHAR}, {3, 12, 1});
    QCOMPARE(store.bodyBytes(), 16);
    const QByteArray body = QByteArray::fromHex("aabbcc"
                                                "000000000000f03f99999999"
                                                "fb");
    store.appendRecord(42, reinterpret_cast<const unsigned char *>(body.constData()));
    const SampleRecord unknown = store.sample(0, 0);
    QCOMPARE(unknown.type, qint32(TYPE_UNKNOWN));
    QCOMPARE(unknown.timeUs, qint64(42));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(unknown.value), 8), QByteArray(8, '\0'));
    double value = -1;
    QCOMPARE(store.copyValues(0, 0, 1, &value), qint64(1));
    QCOMPARE(value, 0.0);
    QCOMPARE(sampleToDouble(store.sample(1, 0)), 1.0);
    QCOMPARE(sampleToDouble(store.sample(2, 0)), -5.0);
    QVERIFY(store.copySamples(3, 0, -1).isEmpty());
    QVERIFY(store.copySamples(-1, 0, -1).isEmpty());
}

// A capture streamed to a file lets go of the rows it wrote: the chunks wholly below the
// released index go, the records above stay readable, and the writer appends on.
void TestCaptureStore::releaseGivesBackConsumedChunks()
{
    const QVector<ValueType> types = {TYPE_UINT32};
    CaptureStore store;
    store.reset(types, widths(types));
    const qint64 chunk = CaptureStore::ChunkRecords;
    for (quint32 i = 0; i < quint32(2 * chunk + 10); ++i)
        append(store, types, i);
    store.releaseBefore(2 * chunk + 5);
    QCOMPARE(store.firstReadableRecord(), 2 * chunk);
    // Only the third chunk of each column (times of 8 bytes, values of 4) is left.
    QCOMPARE(store.memoryBytes(), chunk * 12);
    QCOMPARE(store.recordCount(), 2 * chunk + 10);
    QVERIFY(store.copySamples(0, 0, 10).isEmpty());
    QCOMPARE(store.copyTimesUs(chunk, 1, nullptr), qint64(0));
    QCOMPARE(sampleToDouble(store.sample(0, 2 * chunk + 3)), double(2 * chunk + 3));
    // A smaller index releases nothing more; appends go on into new chunks.
    store.releaseBefore(chunk);
    QCOMPARE(store.firstReadableRecord(), 2 * chunk);
    for (quint32 i = quint32(2 * chunk + 10); i < quint32(3 * chunk + 1); ++i)
        append(store, types, i);
    QCOMPARE(store.timeUs(3 * chunk), 6 * chunk);
    QCOMPARE(store.memoryBytes(), chunk * 24);
}

void TestCaptureStore::resetDropsSamplesAndMemory()
{
    const QVector<ValueType> types = {TYPE_FLOAT, TYPE_UINT8};
    CaptureStore store;
    store.reset(types, widths(types));
    QCOMPARE(store.memoryBytes(), qint64(0));
    for (quint32 i = 0; i < 10; ++i)
        append(store, types, i);
    // One chunk per column: times (8), float (4), byte (1).
    QCOMPARE(store.memoryBytes(), CaptureStore::ChunkRecords * 13);
    store.reset({TYPE_INT}, {4});
    QCOMPARE(store.recordCount(), qint64(0));
    QCOMPARE(store.memoryBytes(), qint64(0));
    QCOMPARE(store.channelCount(), 1);
    QVERIFY(store.copySamples(0, 0, -1).isEmpty());
    store.clear();
    QCOMPARE(store.channelCount(), 0);
}

// Regression: a file of many columns and one record took a full chunk per column (64 K
// samples each, 703 MB for 100,000 columns). A growing store's first chunk takes memory as its
// records arrive, doubling up to a full chunk; the chunks after it are full.
void TestCaptureStore::firstChunkGrowsWithItsRecords()
{
    const QVector<ValueType> types = {TYPE_FLOAT, TYPE_UINT8, TYPE_UNKNOWN};
    CaptureStore store;
    store.reset(types, {4, 1, 2}, CaptureStore::FirstChunk::Growing);
    const qint64 first = CaptureStore::FirstChunkRecords;
    // Bytes per record of the stored columns: time (8), float (4), byte (1).
    const qint64 perRecord = 13;
    append(store, types, 0);
    QCOMPARE(store.memoryBytes(), first * perRecord);
    for (quint32 i = 1; i <= quint32(first); ++i)
        append(store, types, i);
    QCOMPARE(store.memoryBytes(), 2 * first * perRecord);
    while (store.recordCount() < CaptureStore::ChunkRecords)
        append(store, types, quint32(store.recordCount()));
    QCOMPARE(store.memoryBytes(), CaptureStore::ChunkRecords * perRecord);
    append(store, types, quint32(store.recordCount()));
    QCOMPARE(store.memoryBytes(), 2 * CaptureStore::ChunkRecords * perRecord);
    for (qint64 r = 0; r < store.recordCount(); r += 61) {
        QCOMPARE(store.timeUs(r), r * 2);
        QCOMPARE(sampleToDouble(store.sample(0, r)), double(r));
        QCOMPARE(sampleToDouble(store.sample(1, r)), double(r & 0xff));
    }

    // A store set up again for live sampling takes full chunks at once.
    store.reset(types, {4, 1, 2});
    append(store, types, 0);
    QCOMPARE(store.memoryBytes(), CaptureStore::ChunkRecords * perRecord);
}

void TestCaptureStore::readersSeeWholeRecords_data()
{
    QTest::addColumn<bool>("growing");
    QTest::newRow("full chunks") << false;
    // The first chunk moves while readers copy from it.
    QTest::newRow("growing first chunk") << true;
}

// The writer appends records whose every channel holds the record's index while this thread
// reads the newest record of the last channel and the first channel: both must always belong
// to a record that is already complete, so a reader never sees channel 0 of a record ahead of
// channel 31. Publishing per channel instead of per record fails this at once.
void TestCaptureStore::readersSeeWholeRecords()
{
    QFETCH(bool, growing);
    const QVector<ValueType> types(32, TYPE_UINT32);
    CaptureStore store;
    store.reset(types, widths(types),
                growing ? CaptureStore::FirstChunk::Growing : CaptureStore::FirstChunk::Full);
    const quint32 total = 3 * CaptureStore::ChunkRecords / 2;
    std::atomic<bool> done {false};
    std::thread writer([&] {
        for (quint32 i = 0; i < total; ++i)
            append(store, types, i);
        done = true;
    });
    QString fault;
    qint64 checks = 0;
    qint64 last = 0;
    while (fault.isEmpty() && (!done || checks == 0)) {
        const qint64 n = store.recordCount();
        if (n < last)
            fault = QStringLiteral("count went back from %1 to %2").arg(last).arg(n);
        last = n;
        if (n == 0)
            continue;
        double newest[2] = {-1, -1};
        store.copyValues(31, n - 1, 1, &newest[0]);
        store.copyValues(0, n - 1, 1, &newest[1]);
        if (newest[0] != double(n - 1) || newest[1] != double(n - 1))
            fault = QStringLiteral("record %1 read as %2 / %3")
                        .arg(n - 1)
                        .arg(newest[0])
                        .arg(newest[1]);
        // The oldest samples stay readable while the chunk holding them moves.
        double oldest = -1;
        store.copyValues(31, 0, 1, &oldest);
        if (oldest != 0.0)
            fault = QStringLiteral("record 0 read as %1 with %2 stored").arg(oldest).arg(n);
        ++checks;
    }
    writer.join();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(store.recordCount(), qint64(total));
    qDebug() << checks << "reads while writing";
}

void TestCaptureStore::budgetStopsBeforeItsChunkSets_data()
{
    // Budgets in chunk sets (one chunk of every column): whole sets fit, a part of one does
    // not.
    QTest::addColumn<double>("sets");
    QTest::addColumn<qint64>("fitting");
    QTest::newRow("less than one set") << 0.5 << qint64(0);
    QTest::newRow("one and a half") << 1.5 << qint64(1);
    QTest::newRow("two exactly") << 2.0 << qint64(2);
    QTest::newRow("three and a bit") << 3.1 << qint64(3);
}

// At the budget a stopping store refuses the record that would begin a chunk set beyond it,
// and every later one; what it holds stays readable and within the budget, prepared chunks
// included (the records stop at the last whole set, not one set later).
void TestCaptureStore::budgetStopsBeforeItsChunkSets()
{
    QFETCH(double, sets);
    QFETCH(qint64, fitting);
    const QVector<ValueType> types = {TYPE_UINT32, TYPE_UINT16};
    CaptureStore store;
    store.reset(types, widths(types));
    const qint64 chunk = CaptureStore::ChunkRecords;
    QCOMPARE(store.storedRecordBytes(), qint64(8 + 4 + 2));
    const qint64 budget = qint64(sets * double(chunk * store.storedRecordBytes()));
    store.setMemoryBudget(budget);
    QCOMPARE(store.budgetRecords(), fitting * chunk);
    qint64 accepted = 0;
    for (quint32 i = 0; i < quint32(4 * chunk); ++i) {
        const QByteArray body = bodyFor(types, i);
        if (store.appendRecord(qint64(i) * 2,
                               reinterpret_cast<const unsigned char *>(body.constData())))
            ++accepted;
    }
    QCOMPARE(accepted, fitting * chunk);
    QCOMPARE(store.recordCount(), fitting * chunk);
    QVERIFY(store.budgetReached());
    QVERIFY(store.memoryBytes() <= budget);
    QCOMPARE(store.firstReadableRecord(), qint64(0));
    if (fitting > 0)
        QCOMPARE(sampleToDouble(store.sample(0, fitting * chunk - 1)), double(fitting * chunk - 1));
    // A new capture starts below the budget again, which the store keeps.
    store.reset(types, widths(types));
    QVERIFY(!store.budgetReached());
    QCOMPARE(store.memoryBudget(), budget);
}

void TestCaptureStore::rollingKeepsTheNewestSpan_data()
{
    // Sets the budget holds, records appended, and the first record kept: the next set is
    // prepared from the middle of a chunk on, and it is then that the oldest set makes room
    // (with room for one set only, when the next one begins).
    const qint64 chunk = CaptureStore::ChunkRecords;
    QTest::addColumn<qint64>("sets");
    QTest::addColumn<qint64>("records");
    QTest::addColumn<qint64>("firstKept");
    QTest::newRow("within the budget") << qint64(3) << 2 * chunk + 100 << qint64(0);
    QTest::newRow("next set prepared") << qint64(3) << 5 * chunk / 2 + 10 << chunk;
    QTest::newRow("many sets on") << qint64(3) << 11 * chunk / 2 + 1 << 4 * chunk;
    QTest::newRow("two sets") << qint64(2) << 7 * chunk / 2 + 1 << 3 * chunk;
    QTest::newRow("one set") << qint64(1) << 2 * chunk + 5 << 2 * chunk;
}

// A rolling store drops its oldest whole chunk sets at the budget and goes on: indices stay
// absolute, the kept records read back as written, the dropped ones as absent, and the
// memory stays within the budget.
void TestCaptureStore::rollingKeepsTheNewestSpan()
{
    QFETCH(qint64, sets);
    QFETCH(qint64, records);
    QFETCH(qint64, firstKept);
    const QVector<ValueType> types = {TYPE_UINT32, TYPE_DOUBLE};
    CaptureStore store;
    store.reset(types, widths(types));
    const qint64 setBytes = CaptureStore::ChunkRecords * store.storedRecordBytes();
    // Half a set more than the whole ones: the part is of no use.
    const qint64 budget = sets * setBytes + setBytes / 2;
    store.setMemoryBudget(budget, CaptureStore::AtBudget::Roll);
    for (quint32 i = 0; i < quint32(records); ++i) {
        const QByteArray body = bodyFor(types, i);
        QVERIFY(store.appendRecord(qint64(i) * 2,
                                   reinterpret_cast<const unsigned char *>(body.constData())));
    }
    QVERIFY(!store.budgetReached());
    QCOMPARE(store.recordCount(), records);
    QCOMPARE(store.firstReadableRecord(), firstKept);
    QVERIFY2(store.memoryBytes() <= budget, qPrintable(QString::number(store.memoryBytes())));
    // The kept span, whole, with its own times and values.
    const qint64 kept = records - firstKept;
    std::vector<qint64> times(size_t(kept), -1);
    std::vector<double> values(size_t(kept), -1);
    QCOMPARE(store.copyTimesUs(firstKept, -1, times.data()), kept);
    QCOMPARE(store.copyValues(1, firstKept, -1, values.data()), kept);
    for (qint64 k = 0; k < kept; k += 997) {
        QCOMPARE(times[size_t(k)], (firstKept + k) * 2);
        QCOMPARE(values[size_t(k)], double(firstKept + k));
    }
    QCOMPARE(values.back(), double(records - 1));
    // Below it, nothing; a copy reaching below it copies nothing either.
    if (firstKept > 0) {
        QVERIFY(store.copySamples(0, firstKept - 1, 1).isEmpty());
        QCOMPARE(store.timeUs(firstKept - 1), qint64(0));
        QCOMPARE(store.copyValues(0, firstKept - 10, 20, values.data()), qint64(0));
    }
}

// Readers copy the oldest kept records while the writer drops them: each copy either takes
// whole, correct records or nothing. Copying from chunks the writer has already freed (no
// share taken under the lock) reads freed memory: wrong values, a crash, or a report of the
// thread sanitizer.
void TestCaptureStore::readersCopyWhileTheWriterRolls()
{
    const QVector<ValueType> types = {TYPE_DOUBLE};
    CaptureStore store;
    store.reset(types, widths(types));
    const qint64 chunk = CaptureStore::ChunkRecords;
    store.setMemoryBudget(2 * chunk * store.storedRecordBytes(), CaptureStore::AtBudget::Roll);
    const quint32 total = quint32(60 * chunk);
    std::atomic<bool> done {false};
    std::thread writer([&] {
        for (quint32 i = 0; i < total; ++i)
            append(store, types, i);
        done = true;
    });
    QString fault;
    qint64 copies = 0;
    std::vector<double> values(size_t(2 * chunk));
    std::vector<qint64> times(size_t(2 * chunk));
    while (fault.isEmpty() && !done) {
        const qint64 first = store.firstReadableRecord();
        const qint64 n = qMin(store.recordCount() - first, 2 * chunk);
        if (n <= 0)
            continue;
        const qint64 copied = store.copyValues(0, first, n, values.data());
        if (copied == 0)
            continue; // dropped since it was looked at
        if (copied != n) {
            fault = QStringLiteral("copied %1 of %2").arg(copied).arg(n);
            break;
        }
        for (qint64 k = 0; k < n; k += 101) {
            if (values[size_t(k)] != double(first + k)) {
                fault =
                    QStringLiteral("record %1 read as %2").arg(first + k).arg(values[size_t(k)]);
                break;
            }
        }
        if (store.copyTimesUs(first, n, times.data()) == n &&
            times[size_t(n - 1)] != (first + n - 1) * 2)
            fault = QStringLiteral("time of %1 read as %2")
                        .arg(first + n - 1)
                        .arg(times[size_t(n - 1)]);
        ++copies;
    }
    writer.join();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(store.firstReadableRecord() > 0);
    QCOMPARE(store.recordCount(), qint64(total));
    qDebug() << copies << "copies while rolling";
}

void TestCaptureStore::appendsTakeNoPageFaults_data()
{
    QTest::addColumn<QString>("budget");
    QTest::newRow("no budget") << QString();
    // The writer drops a set every chunk; the helper frees it.
    QTest::newRow("rolling") << QStringLiteral("rolling");
    // The budget refuses the next set in the middle of each chunk, until a reader that has
    // consumed the chunk before releases it: the set is prepared then, not taken unprepared.
    QTest::newRow("released late") << QStringLiteral("released");
}

// The writer takes no page fault while it appends: every chunk, the first set included, comes
// with its pages present before records reach it. Chunks whose pages are faulted in as records
// fill them cost the writer a fault per page of every column and chunk (several hundred here),
// up to a millisecond each on a virtual machine.
void TestCaptureStore::appendsTakeNoPageFaults()
{
    QFETCH(QString, budget);
    const QVector<ValueType> types = {TYPE_UINT32, TYPE_UINT16, TYPE_DOUBLE, TYPE_UINT8};
    CaptureStore store;
    store.reset(types, widths(types));
    const qint64 chunk = CaptureStore::ChunkRecords;
    const qint64 twoSets = 2 * chunk * store.storedRecordBytes();
    if (budget == QLatin1String("rolling"))
        store.setMemoryBudget(twoSets, CaptureStore::AtBudget::Roll);
    else if (budget == QLatin1String("released"))
        store.setMemoryBudget(twoSets, CaptureStore::AtBudget::Stop);
    std::vector<QByteArray> bodies;
    for (quint32 i = 0; i < 256; ++i)
        bodies.push_back(bodyFor(types, i));
    auto appendOne = [&](qint64 i) {
        const QByteArray &body = bodies[size_t(i % 256)];
        return store.appendRecord(i * 2, reinterpret_cast<const unsigned char *>(body.constData()));
    };
    // The first append runs the code once.
    QVERIFY(appendOne(0));
    const qint64 total = 4 * chunk + 10;
    const long before = threadPageFaults();
    for (qint64 i = 1; i < total; ++i) {
        if (!appendOne(i))
            QFAIL(qPrintable(QStringLiteral("record %1 refused").arg(i)));
        if (budget == QLatin1String("released") && i % chunk == 3 * chunk / 4)
            store.releaseBefore(i);
    }
    const long faults = threadPageFaults() - before;
    if (FaultsAreOwn)
        QCOMPARE(faults, 0L);
    QCOMPARE(store.recordCount(), total);
    QCOMPARE(store.firstReadableRecord(), budget.isEmpty() ? 0 : 3 * chunk);
    QCOMPARE(sampleToDouble(store.sample(2, total - 1)), double((total - 1) % 256));
}

QTEST_GUILESS_MAIN(TestCaptureStore)
#include "tst_capturestore.moc"
