// The GDB-server link's protocol pieces without a server: packet framing, escapes and run
// lengths, the stream decoder, and which memory reads a sampling round makes.

#include "readplan.h"
#include "rsppacket.h"

#include <QTest>

#include <string>
#include <vector>

using namespace gdblink;

// Each check hands literal input to a framing, expanding, decoding or read-planning call and
// compares the result with a value worked out by hand. The table-driven tests come in pairs: Qt
// Test runs the function ending in _data first, then calls its partner once per row, which fetches
// the columns by name. Rows share no state, as decoders, plans and output buffers are built anew
// inside the test bodies. The column types that Qt does not know have to be declared as metatypes
// before a table can hold them.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<gdblink::ReadPlan::Range>)

class TestRspPacket : public QObject
{
    Q_OBJECT

private slots:
    void framesCarryTheChecksum();
    void payloadsExpand_data();
    void payloadsExpand();
    void decoderCutsTheStream_data();
    void decoderCutsTheStream();
    void readsMergeOnlyInsideRamSections_data();
    void readsMergeOnlyInsideRamSections();
    void ramSectionsComeFromTheElf();
};

void TestRspPacket::framesCarryTheChecksum()
{
    // The two hex digits are the sum of the payload bytes modulo 256: 'O' is 0x4f and 'K' is 0x4b,
    // together 0x9a.
    QCOMPARE(framePacket("OK"), std::string("$OK#9a"));
    QCOMPARE(framePacket(""), std::string("$#00"));
    // Here the sum overflows a byte: it is 592, or 0x250, and only 0x50 is sent.
    QCOMPARE(framePacket("m21000000,4"), std::string("$m21000000,4#50"));
}

void TestRspPacket::payloadsExpand_data()
{
    // Values must be streamed in column order with exactly these types, hence the explicit
    // std::string around the literals.
    QTest::addColumn<std::string>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<std::string>("expanded");

    QTest::newRow("plain") << std::string("0a0b") << true << std::string("0a0b");
    // '}' escapes '#', '$', '}' and '*' as the byte xor 0x20.
    QTest::newRow("escapes") << std::string("}\x03}\x04}]}\x0a") << true << std::string("#$}*");
    // "0* " is '0' and three more of it: ' ' is 32, 32 - 29 = 3.
    QTest::newRow("run length") << std::string("0* 1") << true << std::string("00001");
    // '~' is 126, the highest printable character, so it adds 126 - 29 = 97 copies to the 'f'
    // already there: 98 in all.
    QTest::newRow("longest run") << std::string("f*~") << true << std::string(98, 'f');
    QTest::newRow("escape at the end") << std::string("00}") << false << std::string();
    // A run repeats the character before the '*', and here there is none.
    QTest::newRow("run at the start") << std::string("*!00") << false << std::string();
    QTest::newRow("run without a count") << std::string("00*") << false << std::string();
    // 0x10 is 16, which would give a count of 16 - 29 = -13.
    QTest::newRow("count below the printable range")
        << std::string("0*\x10") << false << std::string();
    // Run lengths that would grow a short reply beyond the limit are refused, not expanded.
    std::string bomb;
    // 3000 bytes of input would expand to 1000 * 98 = 98000, far above the 4096 that the test
    // allows.
    for (int i = 0; i < 1000; ++i)
        bomb += "0*~";
    QTest::newRow("run-length bomb") << bomb << false << std::string();
}

void TestRspPacket::payloadsExpand()
{
    QFETCH(std::string, payload);
    QFETCH(bool, ok);
    QFETCH(std::string, expanded);
    std::string out;
    QCOMPARE(expandPayload(payload, out, 4096), ok);
    // The output is compared only on success; after a refusal its content is left open.
    if (ok)
        QCOMPARE(out, expanded);
}

void TestRspPacket::decoderCutsTheStream_data()
{
    QTest::addColumn<std::string>("stream");
    QTest::addColumn<QStringList>("items"); // kind:text

    QTest::newRow("ack, packet") << std::string("+$OK#9a") << QStringList {"ack:", "packet:OK"};
    QTest::newRow("nak, noise, packet")
        << std::string("-xyz\r\n$OK#9a") << QStringList {"nak:", "packet:OK"};
    // A packet that fails its checksum yields an item without text, and the decoder must still
    // pick up the packet right behind it.
    QTest::newRow("bad checksum") << std::string("$OK#00$OK#9a")
                                  << QStringList {"bad:", "packet:OK"};
    QTest::newRow("checksum no hex") << std::string("$OK#zz") << QStringList {"bad:"};
    QTest::newRow("notification") << std::string("%Stop:T05#99")
                                  << QStringList {"notification:Stop:T05"};
    // 100 payload bytes exceed the decoder's limit of 64. The checksum is wrong too (the sum ends
    // in c0), yet the item expected is "oversize", not "bad".
    QTest::newRow("oversize, then a good one")
        << ("$" + std::string(100, '0') + "#00$OK#9a") << QStringList {"oversize:", "packet:OK"};
    // A '$' inside a packet starts a new one; the four zeros before it are dropped without an item
    // of their own.
    QTest::newRow("cut-off packet restarts")
        << std::string("$0000$OK#9a") << QStringList {"packet:OK"};
}

void TestRspPacket::decoderCutsTheStream()
{
    QFETCH(std::string, stream);
    QFETCH(QStringList, items);
    // Indexed by item.kind, so the order must match the decoder's enumeration.
    static const char *const kinds[] = {"ack", "nak", "packet", "notification", "bad", "oversize"};
    // Fed whole and byte by byte: the result is the same.
    for (size_t step : {stream.size(), size_t(1)}) {
        // A new decoder for each step size, so that no half-read packet carries over from the
        // previous pass.
        RspDecoder decoder(64);
        std::vector<RspDecoder::Item> out;
        // Items pile up in out over all the calls, so a packet split between calls still shows up
        // once, in stream order.
        for (size_t i = 0; i < stream.size(); i += step)
            decoder.feed(stream.data() + i, std::min(step, stream.size() - i), out);
        QStringList got;
        for (const RspDecoder::Item &item : out)
            got << QString::fromLatin1(kinds[item.kind]) + ':' + QString::fromStdString(item.text);
        QCOMPARE(got, items);
    }
}

void TestRspPacket::readsMergeOnlyInsideRamSections_data()
{
    using Ranges = std::vector<ReadPlan::Range>;
    QTest::addColumn<Ranges>("blocks");
    QTest::addColumn<Ranges>("sections");
    QTest::addColumn<QString>("reads"); // address+size, ...
    QTest::addColumn<uint32_t>("maxRead"); // bytes in one reply packet

    const Ranges ram = {{0x20000000, 0x1000}, {0x20001000, 0x1000}};
    // The blocks are deliberately unsorted. The gaps are 12 and 60 bytes, so one read runs from
    // offset 0 to 0x52, which is 82 bytes.
    QTest::newRow("close blocks in one section")
        << Ranges {{0x20000010, 4}, {0x20000000, 4}, {0x20000050, 2}} << ram << "20000000+82"
        << 1024u;
    // The gap counts from the end of the first block: 0x45 - 4 = 65, one more than is merged.
    QTest::newRow("65 bytes apart")
        << Ranges {{0x20000000, 4}, {0x20000045, 4}} << ram << "20000000+4 20000045+4" << 1024u;
    QTest::newRow("64 bytes apart")
        << Ranges {{0x20000000, 4}, {0x20000044, 4}} << ram << "20000000+72" << 1024u;
    // Adjacent sections are still two: a read never crosses a section's end.
    QTest::newRow("across a section end")
        << Ranges {{0x20000FFC, 4}, {0x20001000, 4}} << ram << "20000ffc+4 20001000+4" << 1024u;
    // Peripherals lie outside the sections: read as registered, never merged.
    QTest::newRow("outside any section")
        << Ranges {{0x40000000, 4}, {0x40000004, 4}} << ram << "40000000+4 40000004+4" << 1024u;
    QTest::newRow("no sections known") << Ranges {{0x20000000, 4}, {0x20000004, 4}} << Ranges {}
                                       << "20000000+4 20000004+4" << 1024u;
    // The second block lies wholly inside the first, so the read must keep the farther end, 16,
    // and not shrink to 8.
    QTest::newRow("overlapping blocks")
        << Ranges {{0x20000000, 16}, {0x20000004, 4}} << ram << "20000000+16" << 1024u;
    // A read fits in one reply packet (here 32 bytes).
    QTest::newRow("packet limit") << Ranges {{0x20000000, 16}, {0x20000010, 32}} << ram
                                  << "20000000+16 20000010+32" << 32u;
    // 80 bytes are split into 32 + 32 + 16.
    QTest::newRow("block longer than a packet")
        << Ranges {{0x20000000, 80}} << ram << "20000000+32 20000020+32 20000040+16" << 32u;
}

void TestRspPacket::readsMergeOnlyInsideRamSections()
{
    using Ranges = std::vector<ReadPlan::Range>;
    QFETCH(Ranges, blocks);
    QFETCH(Ranges, sections);
    QFETCH(QString, reads);
    QFETCH(uint32_t, maxRead);
    const ReadPlan plan(blocks, sections, maxRead);
    QStringList got;
    for (const ReadPlan::Read &r : plan.reads())
        got << QStringLiteral("%1+%2").arg(r.address, 0, 16).arg(r.size);
    QCOMPARE(got.join(' '), reads);
    // Every block's bytes sit in the round's buffer where its read put them.
    for (size_t i = 0; i < blocks.size(); ++i) {
        bool found = false;
        for (const ReadPlan::Read &r : plan.reads()) {
            if (blocks[i].address >= r.address && blocks[i].address < r.address + r.size) {
                // Offsets are looked up by the block's index in the caller's list, whatever order
                // the reads are in.
                QCOMPARE(plan.blockOffset(i), r.offset + (blocks[i].address - r.address));
                found = true;
                break;
            }
        }
        QVERIFY(found);
        // For a block split over several reads, only the first one is matched above; this check
        // also covers its remaining bytes.
        QVERIFY(plan.blockOffset(i) + blocks[i].size <= plan.bufferSize());
    }
}

void TestRspPacket::ramSectionsComeFromTheElf()
{
    std::vector<ReadPlan::Range> sections;
    std::string error;
    QVERIFY(ReadPlan::ramSections(TENLARIX_FIRMWARE_DIR "/demo.elf", sections, error));
    // The demo's .data, .bss and stack lie in the PSRAM; its code is no RAM section.
    QVERIFY(!sections.empty());
    for (const ReadPlan::Range &s : sections)
        QVERIFY(s.address >= 0x21000000u && s.address < 0x22000000u);
    // A text file is no ELF file, so the call has to fail and give a reason.
    QVERIFY(!ReadPlan::ramSections(TENLARIX_SOURCE_DIR "/README.md", sections, error));
    QVERIFY(!error.empty());
}

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestRspPacket)
#include "tst_rsppacket.moc"
