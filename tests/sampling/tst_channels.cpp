/*
 * Tests the way from a row of the variable tree to a number read back from a capture. Texts for
 * type, size and address are first converted on their own, then collectCheckedChannels runs over
 * whole trees and must turn ticked rows into channels linked to their value cells. At the other
 * end, raw sample bytes are converted to double, and records put into a channel table are copied
 * out again by channel and range. The tests build their own models and tables, except for the one
 * that looks at the global table. Where a table records, channels and recordSize are set before
 * beginCapture(), and records are appended after it.
 */
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/samplerecord.h"
#include "sampling/valuetype.h"
#include "symbols/variabletreebuilder.h"

#include <QStandardItemModel>
#include <QtTest>

#include <cmath>
#include <cstring>

// Lets ValueType travel through QVariant, which addColumn and QFETCH use to carry table cells.
Q_DECLARE_METATYPE(ValueType)

namespace {

// Role of the name item under which the collection finds a row's expression. It has to agree with
// the role collectCheckedChannels reads, or the expression checks in collectOrderAndMarks fail.
constexpr int ExpressionRole = Qt::UserRole + 1;

// Appends a five-column row under parent; checkState < 0 leaves the row without a check box.
// The value cell starts with a stale channel index, which a collection must replace.
QList<QStandardItem *> addRow(QStandardItem *parent, const QString &name, const QString &type,
                              const QString &size, const QString &address, int checkState)
{
    QList<QStandardItem *> row;
    auto *nameItem = new QStandardItem(name);
    // The expression differs from the name on purpose, so a collection that mixed the two up would
    // be noticed.
    nameItem->setData(QStringLiteral("expr_") + name, ExpressionRole);
    if (checkState >= 0) {
        nameItem->setCheckable(true);
        nameItem->setCheckState(static_cast<Qt::CheckState>(checkState));
    }
    auto *valueItem = new QStandardItem;
    // 99 is far above the channel indexes these small trees can give, so a cell that was neither
    // renumbered nor cleared stands out.
    valueItem->setData(99, Qt::UserRole);
    row << nameItem << new QStandardItem(type) << new QStandardItem(size)
        << new QStandardItem(address) << valueItem;
    // The parent takes ownership of the items; the returned pointers stay usable as long as the
    // model lives.
    parent->appendRow(row);
    return row;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestChannels : public QObject
{
    Q_OBJECT

private slots:
    void valueTypeFromTypeText_data();
    void valueTypeFromTypeText();
    void valueTypeNamesAndWidths();
    void sizeFromText_data();
    void sizeFromText();
    void addressFromText_data();
    void addressFromText();
    void collectOrderAndMarks();
    void collectAppendsAfterExistingChannels();
    void valueCellsOfTheTreeAreMadeWhenUsed();
    void sampleToDouble_data();
    void sampleToDouble();
    void globalTableIsOne();
    void copySamples_data();
    void copySamples();
};

// Cells are streamed in the order the columns were added and must have exactly the column's type;
// a plain string literal is accepted for a QString column.
void TestChannels::valueTypeFromTypeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ValueType>("type");

    // Every name of the type table.
    QTest::newRow("uint8_t") << "uint8_t" << TYPE_UINT8;
    QTest::newRow("unsigned char") << "unsigned char" << TYPE_UINT8;
    QTest::newRow("u8") << "u8" << TYPE_UINT8;
    QTest::newRow("uint16_t") << "uint16_t" << TYPE_UINT16;
    QTest::newRow("unsigned short") << "unsigned short" << TYPE_UINT16;
    QTest::newRow("u16") << "u16" << TYPE_UINT16;
    QTest::newRow("uint32_t") << "uint32_t" << TYPE_UINT32;
    QTest::newRow("unsigned int") << "unsigned int" << TYPE_UINT32;
    QTest::newRow("unsigned long") << "unsigned long" << TYPE_UINT32;
    QTest::newRow("u32") << "u32" << TYPE_UINT32;
    // Plain char counts as signed: TYPE_CHAR turns the byte 0xff into -1 in the sampleToDouble
    // rows.
    QTest::newRow("char") << "char" << TYPE_CHAR;
    QTest::newRow("int8_t") << "int8_t" << TYPE_CHAR;
    QTest::newRow("s8") << "s8" << TYPE_CHAR;
    QTest::newRow("short") << "short" << TYPE_SHORT;
    QTest::newRow("int16_t") << "int16_t" << TYPE_SHORT;
    QTest::newRow("s16") << "s16" << TYPE_SHORT;
    QTest::newRow("int") << "int" << TYPE_INT;
    // long is a 32-bit type here, as is unsigned long, whatever width long has on the machine
    // running the test.
    QTest::newRow("long") << "long" << TYPE_INT;
    QTest::newRow("int32_t") << "int32_t" << TYPE_INT;
    QTest::newRow("s32") << "s32" << TYPE_INT;
    QTest::newRow("float") << "float" << TYPE_FLOAT;
    QTest::newRow("double") << "double" << TYPE_DOUBLE;
    QTest::newRow("int64_t") << "int64_t" << TYPE_INT64;
    QTest::newRow("long long") << "long long" << TYPE_INT64;
    QTest::newRow("long long int") << "long long int" << TYPE_INT64;
    QTest::newRow("s64") << "s64" << TYPE_INT64;
    QTest::newRow("uint64_t") << "uint64_t" << TYPE_UINT64;
    QTest::newRow("unsigned long long") << "unsigned long long" << TYPE_UINT64;
    QTest::newRow("long long unsigned int") << "long long unsigned int" << TYPE_UINT64;
    QTest::newRow("unsigned long long int") << "unsigned long long int" << TYPE_UINT64;
    QTest::newRow("u64") << "u64" << TYPE_UINT64;

    // Qualifiers removed, ends trimmed.
    QTest::newRow("static volatile uint8_t") << "static volatile uint8_t" << TYPE_UINT8;
    QTest::newRow("const float") << "const float" << TYPE_FLOAT;
    QTest::newRow("signed char") << "signed char" << TYPE_CHAR;
    // The word "signed" may go only where it stands alone. Cutting it out of "unsigned int" would
    // leave "unint" and lose the type.
    QTest::newRow("volatile unsigned int") << "volatile unsigned int" << TYPE_UINT32;
    QTest::newRow("signed int") << "signed int" << TYPE_INT;
    QTest::newRow("static const s32") << "static const s32" << TYPE_INT;
    QTest::newRow("blanks around") << "  double \t" << TYPE_DOUBLE;
    // Two qualifiers go and "long long" remains, which must still match as a whole and not as
    // "long".
    QTest::newRow("volatile signed long long") << "volatile signed long long" << TYPE_INT64;

    // No match.
    QTest::newRow("Int64_t") << "Int64_t" << TYPE_UNKNOWN;
    // The whole text has to match. A pointer to a known type is no known type, even though the
    // text begins with one.
    QTest::newRow("unsigned long long*") << "unsigned long long*" << TYPE_UNKNOWN;
    QTest::newRow("int*") << "int*" << TYPE_UNKNOWN;
    QTest::newRow("struct node*") << "struct node*" << TYPE_UNKNOWN;
    QTest::newRow("Uint8_t") << "Uint8_t" << TYPE_UNKNOWN;
    // Blanks are trimmed at the ends, as "blanks around" shows, but not collapsed between words.
    QTest::newRow("two blanks") << "unsigned  int" << TYPE_UNKNOWN;
    QTest::newRow("short int") << "short int" << TYPE_UNKNOWN;
    QTest::newRow("unsigned") << "unsigned" << TYPE_UNKNOWN;
    QTest::newRow("empty") << "" << TYPE_UNKNOWN;
    QTest::newRow("char array") << "char [20]" << TYPE_UNKNOWN;
}

void TestChannels::valueTypeFromTypeText()
{
    QFETCH(QString, text);
    QFETCH(ValueType, type);
    // The leading :: is needed because the slot of the same name hides the free function inside
    // the class. The other converters are called the same way.
    QCOMPARE(::valueTypeFromTypeText(text), type);
}

// Ties the numeric codes to names and byte widths. The position in both lists is the code, so a
// new type needs an entry in each of them and a higher loop limit.
void TestChannels::valueTypeNamesAndWidths()
{
    const QStringList names = {"TYPE_UNKNOWN", "TYPE_UINT8", "TYPE_UINT16", "TYPE_UINT32",
                               "TYPE_CHAR",    "TYPE_SHORT", "TYPE_INT",    "TYPE_FLOAT",
                               "TYPE_DOUBLE",  "TYPE_INT64", "TYPE_UINT64"};
    const int widths[] = {0, 1, 2, 4, 1, 2, 4, 4, 8, 8, 8};
    for (int code = 0; code <= 10; ++code) {
        QCOMPARE(valueTypeName(code), names.at(code));
        // The way back from the name must give the same code, so the names have to be unique.
        QCOMPARE(int(valueTypeFromName(names.at(code))), code);
        QCOMPARE(valueTypeByteCount(code), widths[code]);
    }
    // 11 and -1 lie just outside the codes 0 to 10: they have no name, and 11 has a width of 0.
    QVERIFY(valueTypeName(11).isEmpty());
    QVERIFY(valueTypeName(-1).isEmpty());
    QCOMPARE(valueTypeByteCount(11), 0);
    // Names are matched with their case. A failed lookup gives TYPE_UNKNOWN, the same result as
    // the name "TYPE_UNKNOWN" itself.
    QCOMPARE(valueTypeFromName(QStringLiteral("type_uint8")), TYPE_UNKNOWN);
}

// Text that is no usable size gives 0, so a caller can't tell it from a real "0".
void TestChannels::sizeFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("size");
    QTest::newRow("4") << "4" << 4;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("large") << "2147483647" << 2147483647;
    // One above the largest qint32. It must give 0 and not wrap to -2147483648.
    QTest::newRow("beyond 32 bits") << "2147483648" << 0;
    // -1 is a valid number but no valid size, so it is refused like text that can't be read.
    QTest::newRow("negative") << "-1" << 0;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("hex is not decimal") << "0x10" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestChannels::sizeFromText()
{
    QFETCH(QString, text);
    QFETCH(qint32, size);
    QCOMPARE(::sizeFromText(text), size);
}

// Addresses are read as hexadecimal, with or without a prefix and in either case. 0 stands both
// for the address 0 and for text that was refused. The casts give the cells the column's type,
// quint32.
void TestChannels::addressFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("address");
    QTest::newRow("RAM") << "2000000c" << quint32(0x2000000C);
    QTest::newRow("upper case") << "2000000C" << quint32(0x2000000C);
    QTest::newRow("0x prefix") << "0x21000010" << quint32(0x21000010);
    QTest::newRow("0X prefix") << "0X1f" << quint32(0x1F);
    QTest::newRow("zero") << "00000000" << quint32(0);
    // Addresses with the top bit set once read as 0 (signed conversion overflowed).
    QTest::newRow("80000000") << "80000000" << quint32(0x80000000);
    QTest::newRow("system space") << "e000e010" << quint32(0xE000E010);
    QTest::newRow("ffffffff") << "ffffffff" << quint32(0xFFFFFFFF);
    QTest::newRow("beyond 32 bits") << "100000000" << quint32(0);
    QTest::newRow("negative") << "-1" << quint32(0);
    // A sign is refused even when hex digits follow it: "+10" gives 0, not 0x10.
    QTest::newRow("plus sign") << "+10" << quint32(0);
    QTest::newRow("not hex") << "2000zz00" << quint32(0);
    QTest::newRow("prefix only") << "0x" << quint32(0);
    QTest::newRow("empty") << "" << quint32(0);
}

void TestChannels::addressFromText()
{
    QFETCH(QString, text);
    QFETCH(quint32, address);
    QCOMPARE(::addressFromText(text), address);
}

// Collects from a tree with two top-level rows and checks order, links and cleared marks. The walk
// goes depth first, a parent before its children: a gets 0, x below s gets 1, b gets 2, q below p
// gets 3, and d in the second file gets 4.
void TestChannels::collectOrderAndMarks()
{
    QStandardItemModel model;
    QStandardItem *root = model.invisibleRootItem();
    const QList<QStandardItem *> file = addRow(root, "main.c", "", "", "", -1);
    QStandardItem *fileItem = file.first();
    const auto a = addRow(fileItem, "a", "uint8_t", "1", "2000000c", Qt::Checked);
    const auto s = addRow(fileItem, "s", "struct pair", "8", "20000010", -1);
    const auto sx = addRow(s.first(), "x", "volatile int", "4", "20000010", Qt::Checked);
    const auto sy = addRow(s.first(), "y", "float", "4", "20000014", Qt::Unchecked);
    const auto b = addRow(fileItem, "b", "float", "4", "e000e010", Qt::Checked);
    // Partly checked is not ticked: c must not become a channel.
    const auto c = addRow(fileItem, "c", "short", "2", "20000020", Qt::PartiallyChecked);
    // A ticked row below an unticked, checkable parent row.
    const auto p = addRow(fileItem, "p", "int", "4", "20000030", Qt::Unchecked);
    const auto pq = addRow(p.first(), "q", "long long", "8", "20000040", Qt::Checked);
    const QList<QStandardItem *> file2 = addRow(root, "util.c", "", "", "", -1);
    const auto d = addRow(file2.first(), "d", "double", "8", "0x20000050", Qt::Checked);
    // A row without a name item: its value cell is cleared all the same.
    auto *orphanValue = new QStandardItem;
    orphanValue->setData(5, Qt::UserRole);
    file2.first()->appendRow({nullptr, nullptr, nullptr, nullptr, orphanValue});

    QVector<SampleChannel> table;
    // The invalid index stands for the root, so the walk covers the whole model.
    collectCheckedChannels(&model, QModelIndex(), table);

    QStringList names;
    for (const SampleChannel &channel : table)
        names << channel.name;
    QCOMPARE(names, QStringList({"a", "x", "b", "q", "d"}));

    // The ticked rows in the order expected above, so that the position in this list is also the
    // channel index.
    const QList<QList<QStandardItem *>> ticked = {a, sx, b, pq, d};
    for (int i = 0; i < ticked.size(); ++i) {
        // Cell and channel refer to each other: the value cell holds the channel's index, and the
        // channel points to the value item. Both directions must name the same row.
        QCOMPARE(ticked.at(i).at(4)->data(Qt::UserRole), QVariant(i));
        QCOMPARE(table.at(i).valueItem, ticked.at(i).at(4));
        QCOMPARE(table.at(i).expression, QStringLiteral("expr_") + names.at(i));
    }
    // Rows that gave no channel must have lost the 99 from addRow; a leftover index would tie them
    // to a channel that isn't theirs. This includes file rows and s, which have no check box.
    for (const auto &row : {file, s, sy, c, p, file2})
        QVERIFY2(!row.at(4)->data(Qt::UserRole).isValid(), qPrintable(row.at(0)->text()));
    QVERIFY(!orphanValue->data(Qt::UserRole).isValid());

    QCOMPARE(table.at(0).typeName, QStringLiteral("uint8_t"));
    QCOMPARE(table.at(0).type, TYPE_UINT8);
    QCOMPARE(table.at(0).size, 1);
    QCOMPARE(table.at(0).address, quint32(0x2000000C));
    // The type text is kept as the tree shows it, with its qualifier, while the decoded type
    // ignores the qualifier.
    QCOMPARE(table.at(1).typeName, QStringLiteral("volatile int"));
    QCOMPARE(table.at(1).type, TYPE_INT);
    QCOMPARE(table.at(2).address, quint32(0xE000E010));
    QCOMPARE(table.at(2).type, TYPE_FLOAT);
    QCOMPARE(table.at(3).type, TYPE_INT64);
    QCOMPARE(table.at(3).size, 8);
    QCOMPARE(table.at(4).address, quint32(0x20000050));
    QCOMPARE(table.at(4).type, TYPE_DOUBLE);
}

// Collecting adds to the table and does not clear it. With three entries already there, a becomes
// entry 3, and its cell must hold 3 and not its position among the ticked rows.
void TestChannels::collectAppendsAfterExistingChannels()
{
    QStandardItemModel model;
    const auto a = addRow(model.invisibleRootItem(), "a", "int", "4", "20000000", Qt::Checked);
    QVector<SampleChannel> table(3);
    collectCheckedChannels(&model, QModelIndex(), table);
    QCOMPARE(table.size(), 4);
    QCOMPARE(table.at(3).name, QStringLiteral("a"));
    QCOMPARE(a.at(4)->data(Qt::UserRole), QVariant(3));

    QVector<SampleChannel> none;
    // A null model is accepted and adds nothing.
    collectCheckedChannels(nullptr, QModelIndex(), none);
    QVERIFY(none.isEmpty());
}

void TestChannels::valueCellsOfTheTreeAreMadeWhenUsed()
{
    // Rows as the symbol tree builds them: the value cells have no item until used.
    QStandardItemModel model;
    auto *file = new QStandardItem(QStringLiteral("main.c"));
    model.appendRow(file);
    VariableInfo speed;
    speed.expression = speed.displayName = QStringLiteral("speed");
    speed.typeName = QStringLiteral("float");
    speed.size = 4;
    speed.address = 0x20000000;
    speed.sampleType = TYPE_FLOAT;
    // Copies speed and then changes what differs; the size of 4 bytes stays.
    VariableInfo count = speed;
    count.expression = count.displayName = QStringLiteral("count");
    count.typeName = QStringLiteral("int");
    count.address = 0x20000004;
    count.sampleType = TYPE_INT;
    VariableTreeBuilder::appendVariableRow(speed, file);
    VariableTreeBuilder::appendVariableRow(count, file);
    QCOMPARE(file->columnCount(), int(VariableTreeBuilder::ColumnCount));
    // child() returns null where the model has a cell but no item.
    QVERIFY(!file->child(0, VariableTreeBuilder::ValueColumn));
    // The index is valid without an item, because the column count of the parent decides that. A
    // view can therefore show and edit the cell, as the next checks require.
    const QModelIndex countValue = model.index(1, VariableTreeBuilder::ValueColumn, file->index());
    QVERIFY(countValue.isValid());
    QCOMPARE(countValue.data().toString(), QString());
    QVERIFY(model.flags(countValue) & Qt::ItemIsEditable);

    file->child(1)->setCheckState(Qt::Checked);
    QVector<SampleChannel> table;
    collectCheckedChannels(&model, QModelIndex(), table);
    // count is the second row of the tree but the first channel, so the item made for its value
    // cell holds 0, not 1.
    QCOMPARE(table.size(), 1);
    QStandardItem *made = file->child(1, VariableTreeBuilder::ValueColumn);
    QVERIFY(made);
    QCOMPARE(table.first().valueItem, made);
    QCOMPARE(made->data(VariableTreeBuilder::ChannelRole), QVariant(0));
    // The unticked row's cell stays without an item.
    QVERIFY(!file->child(0, VariableTreeBuilder::ValueColumn));

    // Writing into a cell without an item (an edit of an unticked row's value) makes one.
    QVERIFY(model.setData(model.index(0, VariableTreeBuilder::ValueColumn, file->index()),
                          QStringLiteral("1.5")));
    QCOMPARE(file->child(0, VariableTreeBuilder::ValueColumn)->text(), QStringLiteral("1.5"));
}

// The bytes are listed as they lie in memory, lowest byte first: 3412 is the uint16 0x1234, 0080
// is the short 0x8000 or -32768, and 0000c0bf is the float with the bits 0xbfc00000, which is
// -1.5.
void TestChannels::sampleToDouble_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("ok");

    // Bytes beyond the type's width are garbage and must not leak into the value.
    QTest::newRow("uint8") << int(TYPE_UINT8) << QByteArray::fromHex("ffaaaaaaaaaaaaaa") << 255.0
                           << true;
    QTest::newRow("char") << int(TYPE_CHAR) << QByteArray::fromHex("ffaaaaaaaaaaaaaa") << -1.0
                          << true;
    QTest::newRow("uint16") << int(TYPE_UINT16) << QByteArray::fromHex("3412aaaaaaaaaaaa")
                            << double(0x1234) << true;
    QTest::newRow("short") << int(TYPE_SHORT) << QByteArray::fromHex("0080aaaaaaaaaaaa") << -32768.0
                           << true;
    QTest::newRow("uint32") << int(TYPE_UINT32) << QByteArray::fromHex("feffffffaaaaaaaa")
                            << 4294967294.0 << true;
    // The same bytes as in the uint32 row; just the type decides between 4294967294 and -2.
    QTest::newRow("int") << int(TYPE_INT) << QByteArray::fromHex("feffffffaaaaaaaa") << -2.0
                         << true;
    QTest::newRow("int little-endian")
        << int(TYPE_INT) << QByteArray::fromHex("78563412aaaaaaaa") << double(0x12345678) << true;
    QTest::newRow("float") << int(TYPE_FLOAT) << QByteArray::fromHex("0000c0bfaaaaaaaa") << -1.5
                           << true;
    QTest::newRow("double") << int(TYPE_DOUBLE) << QByteArray::fromHex("0000000000000240") << 2.25
                            << true;
    QTest::newRow("unknown") << int(TYPE_UNKNOWN) << QByteArray::fromHex("0100000000000000") << 0.0
                             << false;
    QTest::newRow("int64 -2") << int(TYPE_INT64) << QByteArray::fromHex("feffffffffffffff") << -2.0
                              << true;
    QTest::newRow("int64 2^53") << int(TYPE_INT64) << QByteArray::fromHex("0000000000002000")
                                << 9007199254740992.0 << true;
    // Bit 63 alone is 2^63. Converted through a signed type it would come out negative.
    QTest::newRow("uint64 top bit") << int(TYPE_UINT64) << QByteArray::fromHex("0000000000000080")
                                    << 9223372036854775808.0 << true;
    // A double has 53 significant bits, so 2^53 + 1 can't be held and lands on the even neighbour
    // 2^53. 64-bit samples above 2^53 may lose their lowest bits.
    QTest::newRow("uint64 2^53 + 1 rounds")
        << int(TYPE_UINT64) << QByteArray::fromHex("0100000000002000") << 9007199254740992.0
        << true;
    // One past the highest type code: the result is 0.0 and the flag reports the failure, as for
    // TYPE_UNKNOWN.
    QTest::newRow("out of range") << 11 << QByteArray::fromHex("0100000000000000") << 0.0 << false;
}

void TestChannels::sampleToDouble()
{
    QFETCH(int, type);
    QFETCH(QByteArray, bytes);
    QFETCH(double, value);
    QFETCH(bool, ok);
    SampleRecord record;
    record.type = type;
    // Checked before the copy below, which reads 8 bytes regardless of the row's length.
    QCOMPARE(bytes.size(), 8);
    std::memcpy(record.value, bytes.constData(), 8);
    // Starts as the opposite of the expected flag, so a conversion that never writes it fails the
    // test.
    bool converted = !ok;
    QCOMPARE(::sampleToDouble(record, &converted), value);
    QCOMPARE(converted, ok);
}

// Repeated calls must return the same object, not a copy. Nothing in this program starts a reader,
// so both flags still have their initial value.
void TestChannels::globalTableIsOne()
{
    ChannelTable &table = channelTable();
    QCOMPARE(&table, &channelTable());
    QVERIFY(!table.readerRunning);
    QVERIFY(!table.stopRequested);
}

// Record number and time stamp are equal in the capture used here, so the expected stamps also
// name the records. A count of -1 means up to the last record; first and count are fitted to the
// ten records, 0 to 9.
void TestChannels::copySamples_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<QVector<quint32>>("timestamps");
    QTest::newRow("all") << 0 << 0 << -1 << QVector<quint32>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    QTest::newRow("tail") << 0 << 7 << -1 << QVector<quint32>({7, 8, 9});
    QTest::newRow("clipped at the end") << 0 << 8 << 5 << QVector<quint32>({8, 9});
    // A negative start is moved to 0 and the count kept: -3 with a count of 2 gives records 0 and
    // 1, not an empty range.
    QTest::newRow("negative start") << 0 << -3 << 2 << QVector<quint32>({0, 1});
    // 9 + 2147483647 doesn't fit into an int, so the end of the range can't be found by plain int
    // addition. Record 9 must still come back.
    QTest::newRow("huge count") << 0 << 9 << 2147483647 << QVector<quint32>({9});
    QTest::newRow("beyond the end") << 0 << 12 << 1 << QVector<quint32>();
    QTest::newRow("none") << 0 << 3 << 0 << QVector<quint32>();
    QTest::newRow("second channel") << 1 << 2 << 3 << QVector<quint32>({2, 3, 4});
    // Channel 2 is in the table but has no place in the record, while channel 3 in the next row
    // isn't in the table at all. Both give an empty copy.
    QTest::newRow("channel beyond the record") << 2 << 0 << -1 << QVector<quint32>();
    QTest::newRow("no such channel") << 3 << 0 << -1 << QVector<quint32>();
    QTest::newRow("negative channel") << -1 << 0 << -1 << QVector<quint32>();
}

void TestChannels::copySamples()
{
    QFETCH(int, index);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(QVector<quint32>, timestamps);
    // Two registered channels (a byte and a 16-bit word) and a third one that is not part of
    // the record.
    ChannelTable table;
    table.channels.resize(3);
    table.channels[0].type = TYPE_UINT8;
    table.channels[0].size = 1;
    table.channels[1].type = TYPE_SHORT;
    table.channels[1].size = 2;
    table.channels[2].type = TYPE_UINT8;
    table.channels[2].size = 1;
    // Four bytes for the time stamp, then the byte and the word, 7 in all. The third channel would
    // need an eighth byte, so beginCapture() registers two. Both values must be set before that
    // call.
    table.recordSize = 4 + 1 + 2;
    QCOMPARE(table.beginCapture(), 2);
    for (quint32 t = 0; t < 10; ++t) {
        // The body holds the values without the stamp, which is passed separately. Byte 0 is
        // channel 0; bytes 1 and 2 are channel 1, low byte first. The 0xff next to channel 0 would
        // show up if too many bytes were read for it.
        const unsigned char body[3] = {static_cast<unsigned char>(t), 0xff,
                                       static_cast<unsigned char>(0x80 + t)};
        table.store.appendRecord(t, body);
    }

    const QVector<SampleRecord> copy = table.copySamples(index, first, count);
    QVector<quint32> copied;
    for (const SampleRecord &record : copy) {
        const quint32 t = quint32(record.timeUs);
        copied << t;
        // at(index) is reached only when records came back, so the rows with an index outside the
        // table never get here.
        QCOMPARE(record.type, qint32(table.channels.at(index).type));
        // Channel 1 has 0xff as low byte and 0x80 + t as high byte: for t = 2 that is 0x82ff, or
        // -32001 as a signed 16-bit value.
        const double expected = index == 0 ? double(t) : double(qint16(0x80ff + (t << 8)));
        QCOMPARE(::sampleToDouble(record), expected);
    }
    QCOMPARE(copied, timestamps);
    // The count covers the whole capture whatever range was copied, and is 0 for channels that are
    // not recorded.
    QCOMPARE(table.sampleCount(index), qint64(index == 0 || index == 1 ? 10 : 0));
}

// Runs without a GUI application object: the item models are used here without any view.
QTEST_GUILESS_MAIN(TestChannels)
#include "tst_channels.moc"
