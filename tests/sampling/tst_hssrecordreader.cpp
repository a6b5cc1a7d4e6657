#include "fakeprobecontrol.h"
#include "platform.h"
#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"
#include "sampling/probelink.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

struct ChannelSpec
{
    ValueType type;
    int size;
    quint32 address;
};

// Fills table with the channels and the record size they make up.
void setChannels(ChannelTable &table, const QVector<ChannelSpec> &specs)
{
    table.channels.clear();
    // The four bytes counted first are the time stamp that opens a record, so channels of 1 and 4
    // bytes make a record of 9.
    int recordSize = 4;
    for (int i = 0; i < specs.size(); ++i) {
        SampleChannel channel;
        channel.name = QStringLiteral("c%1").arg(i);
        channel.type = specs.at(i).type;
        channel.size = specs.at(i).size;
        channel.address = specs.at(i).address;
        table.channels.append(channel);
        recordSize += channel.size;
    }
    table.recordSize = recordSize;
}

QByteArray valueBytes(const SampleRecord &record, int count)
{
    return QByteArray(reinterpret_cast<const char *>(record.value), count);
}

// The stand-in's byte at address a in record k.
char memoryByte(quint32 address, qint64 record)
{
    // The value rises by one with each record and wraps at 256, so a byte shifted by one place or
    // one record shows up. Address 0x20000001 in record 2 gives 0x03.
    return char((address + quint64(record)) & 0xff);
}

} // namespace

class TestHssRecordReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void decodesUnalignedRecords();
    void skipsUnknownAndLongChannels();
    void unregisteredChannelsGetNothing();
    void requestSize_data();
    void requestSize();
    void streamFromProbe_data();
    void streamFromProbe();
    void readErrorKeepsSamples();
    void emptyReads();
    void writesShowInLaterRecords();
    void readsWhileGuiCopies();

private:
    bool startProbe(const QString &script);

    FakeProbeControl m_control;
    QTemporaryDir m_dataDir;
    ChannelTable m_table;
    ProbeLink m_link;
};

void TestHssRecordReader::initTestCase()
{
    setDataDirectoryOverride(m_dataDir.path());
    QVERIFY(m_control.load());
}

void TestHssRecordReader::cleanupTestCase()
{
    // The link outlives the single tests, so it is closed here once, before the data directory
    // override is lifted.
    m_link.close();
    setDataDirectoryOverride(QString());
}

void TestHssRecordReader::init()
{
    // Puts the table back to a bare time stamp, so a test can't inherit the channels of the one
    // before.
    m_table.channels.clear();
    m_table.recordSize = 4;
}

// Needs the channels in `m_table` already, because `start` is given the table. The steps run in a
// fixed order, and the first failure ends them with false: the script is set, then the link is
// opened, then sampling starts.
bool TestHssRecordReader::startProbe(const QString &script)
{
    if (m_control.configure(script) != 0)
        return false;
    ProbeStartSettings settings;
    settings.libraryPath = FakeProbeControl::libraryPath();
    settings.core = QStringLiteral("Cortex-M0");
    return m_link.open(settings).ok() && m_link.start(settings, m_table).ok();
}

void TestHssRecordReader::decodesUnalignedRecords()
{
    // The one-byte channel comes first, so the 32-bit value begins at offset 5 of the record and
    // can't be read as an aligned word.
    setChannels(m_table, {{TYPE_UINT8, 1, 0x20000000}, {TYPE_UINT32, 4, 0x20000004}});
    HssRecordReader reader(m_table);
    QCOMPARE(reader.recordSize(), 9);
    // Two records and the start of a third.
    const QByteArray stream = QByteArray::fromHex("04030201"
                                                  "7f"
                                                  "d4c3b2a1"
                                                  "05000000"
                                                  "80"
                                                  "01000000"
                                                  "0600000055");
    const int used =
        reader.decode(reinterpret_cast<const unsigned char *>(stream.constData()), stream.size());
    // The stream has 23 bytes and a record has 9, so two records are used up and 5 bytes are left
    // over. `decode` reports only the whole records it consumed.
    QCOMPARE(used, 18);
    QCOMPARE(reader.recordCount(), qint64(2));
    const QVector<SampleRecord> &a = m_table.copySamples(0);
    const QVector<SampleRecord> &b = m_table.copySamples(1);
    QCOMPARE(a.size(), 2);
    QCOMPARE(b.size(), 2);
    // 0x01020304 ms is 16909060000 us, which doesn't fit in 32 bits. The stamp has to be widened
    // before it is multiplied by 1000.
    QCOMPARE(a.at(0).timeUs, qint64(0x01020304) * 1000); // millisecond stamps
    QCOMPARE(b.at(0).timeUs, qint64(0x01020304) * 1000);
    QCOMPARE(a.at(1).timeUs, qint64(5000));
    QCOMPARE(a.at(0).type, qint32(TYPE_UINT8));
    QCOMPARE(b.at(0).type, qint32(TYPE_UINT32));
    QCOMPARE(sampleToDouble(a.at(0)), 127.0);
    // 0x80 tells signed from unsigned decoding: it must come out as 128, not -128.
    QCOMPARE(sampleToDouble(a.at(1)), 128.0);
    QCOMPARE(sampleToDouble(b.at(0)), double(0xA1B2C3D4u));
    QCOMPARE(sampleToDouble(b.at(1)), 1.0);
}

void TestHssRecordReader::skipsUnknownAndLongChannels()
{
    // The double channel is 12 bytes wide although its value takes 8. The reader must step over
    // the declared size: the last channel sits at 4 + 2 + 3 + 12 = 21, and a step of 8 would make
    // it read 0x99 instead of 0xfb.
    setChannels(m_table,
                {{TYPE_SHORT, 2, 0x20000000},
                 {TYPE_UNKNOWN, 3, 0x20000002},
                 {TYPE_DOUBLE, 12, 0x20000008},
                 {TYPE_CHAR, 1, 0x20000020}});
    HssRecordReader reader(m_table);
    const QByteArray stream = QByteArray::fromHex("2a000000"
                                                  "feff"
                                                  "aabbcc"
                                                  "000000000000f03f" // 1.0
                                                  "99999999"
                                                  "fb");
    QCOMPARE(stream.size(), reader.recordSize());
    QCOMPARE(
        reader.decode(reinterpret_cast<const unsigned char *>(stream.constData()), stream.size()),
        stream.size());
    QCOMPARE(sampleToDouble(m_table.copySamples(0).at(0)), -2.0);
    // An unknown type still gets a sample with its time stamp, but its value bytes stay zero
    // instead of taking aa bb cc from the stream. That keeps its sample count level with the other
    // channels.
    const SampleRecord unknown = m_table.copySamples(1).at(0);
    QCOMPARE(unknown.type, qint32(TYPE_UNKNOWN));
    QCOMPARE(unknown.timeUs, qint64(42000));
    QCOMPARE(valueBytes(unknown, 8), QByteArray(8, '\0'));
    QCOMPARE(sampleToDouble(m_table.copySamples(2).at(0)), 1.0);
    QCOMPARE(sampleToDouble(m_table.copySamples(3).at(0)), -5.0);
}

void TestHssRecordReader::unregisteredChannelsGetNothing()
{
    setChannels(
        m_table,
        {{TYPE_UINT8, 1, 0x20000000}, {TYPE_UINT8, 1, 0x20000001}, {TYPE_UINT8, 1, 0x20000002}});
    // With 6 bytes per record, the stamp and two one-byte channels fit and the third has no room.
    // The reader works out the registered channels from this size, not from the length of the
    // channel list.
    m_table.recordSize = 6; // only the first two were registered with the probe
    HssRecordReader reader(m_table);
    QCOMPARE(reader.registeredChannels(), 2);
    const QByteArray stream = QByteArray::fromHex("000000000102"
                                                  "010000000304");
    QCOMPARE(
        reader.decode(reinterpret_cast<const unsigned char *>(stream.constData()), stream.size()),
        12);
    QCOMPARE(m_table.copySamples(1).size(), 2);
    QCOMPARE(sampleToDouble(m_table.copySamples(1).at(1)), 4.0);
    QVERIFY(m_table.copySamples(2).isEmpty());
}

void TestHssRecordReader::requestSize_data()
{
    QTest::addColumn<int>("recordSize");
    QTest::addColumn<int>("request");
    // A request is the largest whole number of records that fits in 16384 bytes: 431 * 38 = 16378
    // and 1820 * 9 = 16380. A record larger than that is requested singly, as the 20000 row shows.
    QTest::newRow("38") << 38 << 16378;
    QTest::newRow("9") << 9 << 16380;
    QTest::newRow("time stamps only") << 4 << 16384;
    QTest::newRow("larger than the buffer") << 20000 << 20000;
}

void TestHssRecordReader::requestSize()
{
    QFETCH(int, recordSize);
    QFETCH(int, request);
    // One channel makes up everything after the stamp. For the row with a record size of 4 its
    // size is 0.
    setChannels(m_table, {{TYPE_UINT8, recordSize - 4, 0x20000000}});
    HssRecordReader reader(m_table);
    QCOMPARE(reader.requestSize(), request);
    QCOMPARE(reader.requestSize() % recordSize, 0);
}

void TestHssRecordReader::streamFromProbe_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("whole records") << -1;
    QTest::newRow("1 byte") << 1;
    QTest::newRow("7 bytes") << 7;
    QTest::newRow("15 bytes (one record)") << 15;
    QTest::newRow("16 bytes") << 16;
    QTest::newRow("113 bytes") << 113;
}

// A probe that cuts records apart must lose and misplace no byte.
void TestHssRecordReader::streamFromProbe()
{
    QFETCH(int, chunk);
    // The sizes 1, 4, 2 and 4 plus the stamp give 15 bytes, so the first request is 1092 * 15 =
    // 16380. The last address has its top bit set, which checks that addresses are handled as
    // unsigned.
    const QVector<ChannelSpec> specs = {{TYPE_UINT8, 1, 0x20000001},
                                        {TYPE_UINT32, 4, 0x20000004},
                                        {TYPE_SHORT, 2, 0x20000011},
                                        {TYPE_FLOAT, 4, 0x80000000}};
    setChannels(m_table, specs);
    QVERIFY(startProbe(QStringLiteral("records_per_read=5; log_reads=1; chunk=%1").arg(chunk)));
    HssRecordReader reader(m_table);
    QCOMPARE(reader.recordSize(), 15);
    // Drops the calls made by opening and starting, so the log can be matched one to one with the
    // requests below.
    m_control.clearCallLog();

    qint64 delivered = 0;
    QVector<int> requests;
    // One byte per read needs at least 600 passes for 40 records. The upper limit turns a stalled
    // stream into a failed check instead of an endless loop.
    for (int pass = 0; pass < 10000 && reader.recordCount() < 40; ++pass) {
        // The size is noted before the read, because the read may change the number of pending
        // bytes and with it the next request.
        requests << reader.requestSize();
        const int n = reader.readOnce(m_link.functions()->JLINK_HSS_Read);
        QVERIFY(n >= 0);
        delivered += n;
        QVERIFY(reader.pendingBytes() < reader.recordSize());
        // Every delivered byte is either in a counted record or still pending. After 16 bytes, for
        // example, that is one record of 15 and 1 byte kept.
        QCOMPARE(delivered, reader.recordCount() * reader.recordSize() + reader.pendingBytes());
    }
    QVERIFY(reader.recordCount() >= 40);

    // Each request fills the buffer exactly with the kept part of a record.
    const QStringList calls = m_control.callLog();
    QCOMPARE(calls.size(), requests.size());
    QCOMPARE(calls.first(), QStringLiteral("HSS_Read 16380"));
    for (int i = 0; i < calls.size(); ++i)
        QCOMPARE(calls.at(i), QStringLiteral("HSS_Read %1").arg(requests.at(i)));

    for (int c = 0; c < specs.size(); ++c) {
        const QVector<SampleRecord> &samples = m_table.copySamples(c);
        QCOMPARE(qint64(samples.size()), reader.recordCount());
        for (int k = 0; k < samples.size(); ++k) {
            QCOMPARE(samples.at(k).timeUs, qint64(k) * 1000);
            // The expected bytes are built from address and record number alone. The channel at
            // 0x20000004 must hold 07 08 09 0a in record 3.
            QByteArray expected;
            for (int i = 0; i < specs.at(c).size; ++i)
                expected.append(memoryByte(specs.at(c).address + quint32(i), k));
            QCOMPARE(valueBytes(samples.at(k), specs.at(c).size), expected);
        }
    }
}

void TestHssRecordReader::readErrorKeepsSamples()
{
    setChannels(m_table, {{TYPE_UINT16, 2, 0x20000000}});
    QVERIFY(startProbe(QStringLiteral("records_per_read=5; read_error_after=7; read_error=-3")));
    HssRecordReader reader(m_table);
    const JLINK_HSS_Read_Fn read = m_link.functions()->JLINK_HSS_Read;
    // A record is 4 + 2 = 6 bytes. The error is due after 7 records, so the second read brings
    // only the 2 that remain, and the error code comes back from the reads after it.
    QCOMPARE(reader.readOnce(read), 5 * 6);
    QCOMPARE(reader.readOnce(read), 2 * 6);
    QCOMPARE(reader.readOnce(read), -3);
    QCOMPARE(reader.readOnce(read), -3);
    const QVector<SampleRecord> &samples = m_table.copySamples(0);
    QCOMPARE(samples.size(), 7);
    QCOMPARE(samples.last().timeUs, qint64(6000));
    // Bytes 0x20000000 and 0x20000001 in record 6, little-endian.
    QCOMPARE(sampleToDouble(samples.last()), double(0x0706));
}

void TestHssRecordReader::emptyReads()
{
    setChannels(m_table, {{TYPE_INT, 4, 0x20000000}});
    QVERIFY(startProbe(QStringLiteral("records_per_read=0")));
    HssRecordReader reader(m_table);
    // Zero bytes means nothing has arrived yet. It is not an error and must add no sample, however
    // often it is repeated.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(reader.readOnce(m_link.functions()->JLINK_HSS_Read), 0);
    QCOMPARE(reader.recordCount(), qint64(0));
    QVERIFY(m_table.copySamples(0).isEmpty());
}

// What the value writer puts into target memory must show in the records that follow.
void TestHssRecordReader::writesShowInLaterRecords()
{
    setChannels(m_table, {{TYPE_UINT32, 4, 0x20000000}, {TYPE_UINT8, 1, 0x20000007}});
    QVERIFY(startProbe(QStringLiteral("records_per_read=4")));
    const ProbeFunctions *f = m_link.functions();
    HssRecordReader reader(m_table);
    QCOMPARE(reader.readOnce(f->JLINK_HSS_Read), 4 * 9);
    QVERIFY(f->JLINKARM_IsConnected());
    m_control.clearCallLog();
    QCOMPARE(f->JLINKARM_WriteU32(0x20000000, 0xCAFEBABE), 0);
    QCOMPARE(m_control.callLog(), QStringList({"WriteU32 0x20000000 0xCAFEBABE"}));
    QCOMPARE(reader.readOnce(f->JLINK_HSS_Read), 4 * 9);
    const QVector<SampleRecord> &word = m_table.copySamples(0);
    const QVector<SampleRecord> &byte = m_table.copySamples(1);
    // Before the write, each of the four bytes has risen by 3 at record 3, giving 0x06050403.
    QCOMPARE(sampleToDouble(word.at(3)), double(0x03020100 + 0x03030303));
    // Records 4 to 7 come from the second read. The written word no longer counts up, while the
    // byte next to it, outside the written range, goes on from 0x0b.
    for (int k = 4; k < 8; ++k) {
        QCOMPARE(sampleToDouble(word.at(k)), double(0xCAFEBABEu));
        QCOMPARE(sampleToDouble(byte.at(k)), double((0x07 + k) & 0xff));
    }
}

// The reader appends on its own thread while this thread copies channel 0 out under the lock,
// as the plot does: every copy holds whole samples in order and no copy is shorter than the
// one before.
void TestHssRecordReader::readsWhileGuiCopies()
{
    // Records of 9 bytes arrive in pieces of up to 11, so the reader has to carry partial records
    // over while the other thread is copying.
    setChannels(m_table, {{TYPE_UINT32, 4, 0x20000000}, {TYPE_UINT8, 1, 0x20000008}});
    QVERIFY(startProbe(QStringLiteral("records_per_read=3; chunk=11")));
    const JLINK_HSS_Read_Fn read = m_link.functions()->JLINK_HSS_Read;
    std::atomic<bool> done {false};
    // Built here, as the sampling thread's reader is built on the thread that starts it: the
    // new capture begins before any copy is taken.
    HssRecordReader reader(m_table);
    std::thread worker([&] {
        // A read of zero bytes keeps the loop going; only enough records or a negative result ends
        // it. `done` is set in both cases, so a read error can't leave the copying loop waiting.
        while (reader.recordCount() < 3000 && reader.readOnce(read) >= 0) { }
        done = true;
    });
    int lastCount = 0;
    int copies = 0;
    QString fault;
    // At least one copy is taken even if the worker finishes first. Faults are stored as text,
    // because a failing QVERIFY would return from the function with the thread still joinable, and
    // destroying it then ends the program.
    while ((!done || copies == 0) && fault.isEmpty()) {
        const QVector<SampleRecord> copy = m_table.copySamples(0);
        if (copy.size() < lastCount)
            fault = QStringLiteral("copy shrank from %1 to %2").arg(lastCount).arg(copy.size());
        lastCount = copy.size();
        // Checking every 97th sample keeps the copies frequent while the list grows; sample 97
        // must have the time 97000 us.
        for (int k = 0; k < copy.size() && fault.isEmpty(); k += 97) {
            if (copy.at(k).timeUs != qint64(k) * 1000)
                fault = QStringLiteral("sample %1 has time %2 us").arg(k).arg(copy.at(k).timeUs);
        }
        ++copies;
    }
    // After the join nothing appends any more, so the counts of the two channels can be compared
    // exactly.
    worker.join();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const int count = m_table.copySamples(0).size();
    QVERIFY(count >= 3000);
    QCOMPARE(m_table.copySamples(1).size(), count);
}

// Runs the tests with a QCoreApplication and no GUI. The moc file is included because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestHssRecordReader)
#include "tst_hssrecordreader.moc"
