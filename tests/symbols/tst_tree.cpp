// The variable tree's rows and the model's editing rule.
#include "symbols/selectiveeditablemodel.h"
#include "symbols/variabletreebuilder.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QtTest>

namespace {

VariableInfo var(const QString &name, const QString &type, int size, quint32 address)
{
    VariableInfo v;
    v.displayName = name;
    v.expression = name;
    v.typeName = type;
    v.size = size;
    v.address = address;
    v.sampleType = valueTypeFromTypeText(type);
    return v;
}

// A small analysed listing: a file with a scalar, an array with elements, a structure with a
// list pointer, a long array without elements, a bit field; a file without variables.
QList<SourceFileEntry> sampleFiles()
{
    VariableInfo buf = var(QStringLiteral("buf[2]"), QStringLiteral("uint8_t"), 2, 0x20000000);
    buf.expression = QStringLiteral("buf");
    buf.isArray = true;
    buf.arrayLength = 2;
    for (int i = 0; i < 2; ++i) {
        VariableInfo e =
            var(QStringLiteral("buf[%1]").arg(i), QStringLiteral("uint8_t"), 1, 0x20000000 + i);
        e.expression = QStringLiteral("buf[%1]").arg(i);
        e.isArrayElement = true;
        buf.elements << e;
    }
    VariableInfo head = var(QStringLiteral("head"), QStringLiteral("struct node*"), 4, 0x80000010);
    head.isPointer = true;
    head.isStruct = true;
    VariableInfo value =
        var(QStringLiteral("value"), QStringLiteral("int"), 4, VariableInfo::UnknownAddress);
    value.expression = QStringLiteral("head->value");
    value.behindPointer = true;
    VariableInfo next = var(QStringLiteral("next"), QStringLiteral("struct node*"), 0,
                            VariableInfo::UnknownAddress);
    next.expression = QStringLiteral("head->next");
    head.members << value << next;
    VariableInfo big = var(QStringLiteral("big[64]"), QStringLiteral("uint8_t"), 64, 0x100);
    big.expression = QStringLiteral("big");
    big.isArray = true;
    big.arrayLength = 64;
    VariableInfo bits = var(QStringLiteral("flag"), QStringLiteral("unsigned int : 1"), 0,
                            VariableInfo::UnknownAddress);
    bits.bitWidth = 1;
    // An enumeration: its type text names no value type, the analysis gave it one.
    VariableInfo mode = var(QStringLiteral("mode"), QStringLiteral("enum state"), 1, 0x9a4);
    mode.sampleType = TYPE_UINT8;
    // A long double has an address and a size, but no value type decodes it.
    VariableInfo wide = var(QStringLiteral("wide"), QStringLiteral("long double"), 8, 0x9a8);

    SourceFileEntry a;
    a.fileName = QStringLiteral("C:\\fw\\main.c:");
    a.variables << var(QStringLiteral("counter"), QStringLiteral("static int"), 4, 0x9a0) << buf
                << head << big << bits << mode << wide;
    SourceFileEntry b;
    b.fileName = QStringLiteral("funcs.c:");
    return {a, b};
}

} // namespace

class TestTree : public QObject
{
    Q_OBJECT

private slots:
    void rowsOfAnalysedListing();
    void checkBoxesAndRoles_data();
    void checkBoxesAndRoles();
    void onlyValueColumnIsEditable();
    void typeSizeAndAddressShownFromTheName();
    void rebuildReplacesRows();
    void rebuildInsertsOneRowPerFile();
    void addressText_data();
    void addressText();
};

void TestTree::rowsOfAnalysedListing()
{
    SelectiveEditableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setHorizontalHeaderLabels(VariableTreeBuilder::columnHeaders());
    const QList<int> fileRows = VariableTreeBuilder::rebuildVariableTree(&model, sampleFiles());
    QCOMPARE(fileRows, (QList<int> {0, 1}));
    QCOMPARE(
        VariableTreeBuilder::treeLines(model, fileRows),
        (QStringList {"C:\\fw\\main.c:", "  counter\tstatic int\t4\t000009a0",
                      "  buf[2]\tuint8_t\t2\t20000000", "    buf[0]\tuint8_t\t1\t20000000",
                      "    buf[1]\tuint8_t\t1\t20000001", "  head\tstruct node*\t4\t80000010",
                      "    value\tint\t4\tffffffff", "    next\tstruct node*\t0\tffffffff",
                      "  big[64]\tuint8_t\t64\t00000100", "  flag\tunsigned int : 1\t0\tffffffff",
                      "  mode\tenum state\t1\t000009a4", "  wide\tlong double\t8\t000009a8",
                      "funcs.c:"}));
    // Marked, each row with a check box shows the value type it is sampled as.
    QCOMPARE(VariableTreeBuilder::treeLines(model, fileRows, true).mid(1, 3),
             (QStringList {"  counter\tstatic int\t4\t000009a0\t[TYPE_INT]",
                           "  buf[2]\tuint8_t\t2\t20000000",
                           "    buf[0]\tuint8_t\t1\t20000000\t[TYPE_UINT8]"}));
    QCOMPARE(model.columnCount(), 5);
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("地址"));
    // File rows: four empty cells, no expression, no check box.
    const QModelIndex file = model.index(0, 0);
    for (int c = 1; c < 5; ++c)
        QCOMPARE(model.index(0, c).data().toString(), QString());
    QVERIFY(!file.data(VariableTreeBuilder::ExpressionRole).isValid());
    QVERIFY(!(model.flags(file) & Qt::ItemIsUserCheckable));
    QCOMPARE(model.rowCount(model.index(1, 0)), 0);
}

void TestTree::checkBoxesAndRoles_data()
{
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<int>("sampleType");
    QTest::newRow("scalar") << QList<int> {0, 0} << true << QStringLiteral("counter")
                            << int(TYPE_INT);
    QTest::newRow("array") << QList<int> {0, 1} << false << QStringLiteral("buf") << 0;
    QTest::newRow("element") << QList<int> {0, 1, 1} << true << QStringLiteral("buf[1]")
                             << int(TYPE_UINT8);
    QTest::newRow("pointer to expanded structure")
        << QList<int> {0, 2} << false << QStringLiteral("head") << 0;
    QTest::newRow("member through pointer, unknown address")
        << QList<int> {0, 2, 0} << false << QStringLiteral("head->value") << 0;
    QTest::newRow("list pointer, unknown address")
        << QList<int> {0, 2, 1} << false << QStringLiteral("head->next") << 0;
    QTest::newRow("long array") << QList<int> {0, 3} << false << QStringLiteral("big") << 0;
    QTest::newRow("bit field, unknown address")
        << QList<int> {0, 4} << false << QStringLiteral("flag") << 0;
    QTest::newRow("enumeration, sampled as its size")
        << QList<int> {0, 5} << true << QStringLiteral("mode") << int(TYPE_UINT8);
    // Regression: any row with an address and a size could be ticked, also one whose samples
    // never decode.
    QTest::newRow("long double, no value type")
        << QList<int> {0, 6} << false << QStringLiteral("wide") << 0;
}

void TestTree::checkBoxesAndRoles()
{
    QFETCH(QList<int>, path);
    QFETCH(bool, checkable);
    QFETCH(QString, expression);
    QFETCH(int, sampleType);
    SelectiveEditableModel model;
    VariableTreeBuilder::rebuildVariableTree(&model, sampleFiles());
    QModelIndex index;
    for (int row : path)
        index = model.index(row, 0, index);
    QVERIFY(index.isValid());
    QCOMPARE(bool(model.flags(index) & Qt::ItemIsUserCheckable), checkable);
    QCOMPARE(index.data(Qt::CheckStateRole).isValid(), checkable);
    if (checkable)
        QCOMPARE(index.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(index.data(VariableTreeBuilder::SampleTypeRole).toInt(), sampleType);
    QCOMPARE(index.data(Qt::UserRole + 1).toString(), expression);
}

void TestTree::onlyValueColumnIsEditable()
{
    SelectiveEditableModel model;
    VariableTreeBuilder::rebuildVariableTree(&model, sampleFiles());
    const QModelIndex fileRow = model.index(0, 0);
    for (const QModelIndex &parent : {QModelIndex(), fileRow}) {
        for (int c = 0; c < 5; ++c) {
            const Qt::ItemFlags f = model.flags(model.index(0, c, parent));
            QCOMPARE(bool(f & Qt::ItemIsEditable), c == 4);
            QVERIFY(f & Qt::ItemIsEnabled);
            QVERIFY(f & Qt::ItemIsSelectable);
        }
    }
    QCOMPARE(model.flags(QModelIndex()), model.QStandardItemModel::flags(QModelIndex()));
}

void TestTree::typeSizeAndAddressShownFromTheName()
{
    // A variable row has one item, its name's: the type, size and address cells show its
    // roles, as text, also once something made an item for such a cell.
    using Tree = VariableTreeBuilder;
    SelectiveEditableModel model;
    VariableTreeBuilder::rebuildVariableTree(&model, sampleFiles());
    QStandardItem *file = model.item(0);
    const QModelIndex counter = model.index(0, Tree::NameColumn, file->index());
    QCOMPARE(counter.data().toString(), QStringLiteral("counter"));
    const QStringList shown {QStringLiteral("static int"), QStringLiteral("4"),
                             QStringLiteral("000009a0")};
    for (int c = Tree::TypeColumn; c <= Tree::ValueColumn; ++c)
        QVERIFY(!file->child(0, c));
    for (int c = Tree::TypeColumn; c <= Tree::AddressColumn; ++c) {
        const QModelIndex cell = counter.siblingAtColumn(c);
        QCOMPARE(cell.data(Qt::DisplayRole).toString(), shown.at(c - Tree::TypeColumn));
        QCOMPARE(cell.data(Qt::EditRole).toString(), shown.at(c - Tree::TypeColumn));
        QVERIFY(!cell.data(Qt::ToolTipRole).isValid());
        QVERIFY(model.itemFromIndex(cell)); // makes an empty item for the cell
        QCOMPARE(cell.data().toString(), shown.at(c - Tree::TypeColumn));
    }
    // A member behind a pointer: no address.
    const QModelIndex value = model.index(0, Tree::NameColumn, model.index(2, 0, file->index()));
    QCOMPARE(value.data().toString(), QStringLiteral("value"));
    QCOMPARE(value.siblingAtColumn(Tree::AddressColumn).data().toString(),
             QStringLiteral("ffffffff"));
    // The value cell keeps what is written there.
    const QModelIndex valueCell = counter.siblingAtColumn(Tree::ValueColumn);
    QVERIFY(model.setData(valueCell, QStringLiteral("17")));
    QCOMPARE(valueCell.data().toString(), QStringLiteral("17"));

    // The roles are written like any other, and the views hear of it; the address cell shows
    // the new address.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setData(counter, QStringLiteral("'a.c'::counter"), Tree::ExpressionRole));
    QVERIFY(model.setData(counter, 0x20000010u, Tree::AddressRole));
    QVERIFY(model.setData(counter, int(TYPE_UINT16), Tree::SampleTypeRole));
    QVERIFY(model.setData(counter, QColor(Qt::red), Tree::ColourRole));
    QCOMPARE(changed.count(), 4);
    QCOMPARE(counter.data(Tree::ExpressionRole).toString(), QStringLiteral("'a.c'::counter"));
    QCOMPARE(counter.siblingAtColumn(Tree::AddressColumn).data().toString(),
             QStringLiteral("20000010"));
    QCOMPARE(counter.data(Tree::SampleTypeRole).toInt(), int(TYPE_UINT16));
    QCOMPARE(counter.data(Tree::ColourRole).value<QColor>(), QColor(Qt::red));
    QCOMPARE(counter.data().toString(), QStringLiteral("counter"));
    // A row without a check box (a pointer to a structure) has no sample type.
    const QModelIndex head = model.index(2, 0, file->index());
    QVERIFY(!(model.flags(head) & Qt::ItemIsUserCheckable));
    QVERIFY(!head.data(Tree::SampleTypeRole).isValid());
}

void TestTree::rebuildReplacesRows()
{
    SelectiveEditableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    VariableTreeBuilder::rebuildVariableTree(&model, sampleFiles());
    model.item(0)->child(0)->setCheckState(Qt::Checked);
    QList<SourceFileEntry> one = sampleFiles().mid(1);
    QCOMPARE(VariableTreeBuilder::rebuildVariableTree(&model, one), QList<int> {0});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("funcs.c:"));
    QList<SourceFileEntry> none;
    VariableTreeBuilder::rebuildVariableTree(&model, none);
    QCOMPARE(model.rowCount(), 0);
}

// Every variable, member and element row used to join the model on its own, so a view of a
// firmware with a hundred thousand rows handled as many insertions: a file row now joins with
// its rows below it.
void TestTree::rebuildInsertsOneRowPerFile()
{
    SelectiveEditableModel model;
    QList<QModelIndex> parents;
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [&parents](const QModelIndex &parent, int first, int last) {
                QCOMPARE(first, last);
                parents.append(parent);
            });
    const QList<int> fileRows = VariableTreeBuilder::rebuildVariableTree(&model, sampleFiles());
    QCOMPARE(parents.size(), 2);
    QVERIFY(!parents.at(0).isValid());
    QVERIFY(!parents.at(1).isValid());
    QCOMPARE(VariableTreeBuilder::treeLines(model, fileRows).size(), 13);
}

void TestTree::addressText_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<QString>("text");
    QTest::newRow("padded") << quint32(0x9a0) << "000009a0";
    QTest::newRow("high") << quint32(0x80000004) << "80000004";
    QTest::newRow("unknown") << VariableInfo::UnknownAddress << "ffffffff";
}

void TestTree::addressText()
{
    QFETCH(quint32, address);
    QFETCH(QString, text);
    QCOMPARE(VariableTreeBuilder::addressText(address), text);
}

QTEST_GUILESS_MAIN(TestTree)
#include "tst_tree.moc"
