/*
 * Checks how typed expressions are resolved to rows of a variable tree. A hand-made list of source
 * files is turned into a tree model once, before the first test, and the tests then only look
 * things up in that shared model. One data-driven test compares the outcome and, for a found row,
 * its address; the other compares the near matches offered. Expected addresses repeat those in the
 * sample list, so the two must be changed together.
 */
#include "sampling/valuetype.h"
#include "symbols/selectiveeditablemodel.h"
#include "symbols/variableresolver.h"
#include "symbols/variabletreebuilder.h"

#include <QStandardItemModel>
#include <QtTest>

namespace {

// Also used for the structure, the array and the pointer below: the caller sets the kind flags and
// adds the children afterwards.
VariableInfo scalar(const QString &expression, const QString &display, const QString &type,
                    int size, quint32 address)
{
    VariableInfo var;
    var.expression = expression;
    var.displayName = display;
    var.typeName = type;
    var.size = size;
    var.address = address;
    // What the type analysis decides for these scalar types.
    var.sampleType = valueTypeFromTypeText(type);
    return var;
}

// A small tree: a structure with a nested member, an array with elements, a pointer's member
// without an address, a 64-bit counter that has an address but no decodable type, and a
// static defined in two files.
QList<SourceFileEntry> sampleFiles()
{
    VariableInfo motor = scalar("motor", "motor", "DcMotor", 8, 0x21000000);
    motor.isStruct = true;
    // The first member shares the structure's address; the second lies 4 bytes on, behind the
    // 4-byte float.
    motor.members << scalar("motor.speed", "speed", "float", 4, 0x21000000)
                  << scalar("motor.state", "state", "uint8_t", 1, 0x21000004);
    // The size covers the whole array, 2 elements of 2 bytes. The length is only in the display
    // name, so the expression to look up stays "adcRaw".
    VariableInfo adc = scalar("adcRaw", "adcRaw[2]", "uint16_t", 4, 0x21000010);
    adc.isArray = true;
    adc.arrayLength = 2;
    for (int i = 0; i < 2; ++i) {
        // Element 1 gets 0x21000010 + 2 * 1 = 0x21000012, the address the "element" row expects.
        VariableInfo element =
            scalar(QStringLiteral("adcRaw[%1]").arg(i), QStringLiteral("adcRaw[%1]").arg(i),
                   "uint16_t", 2, 0x21000010 + 2 * quint32(i));
        element.isArrayElement = true;
        adc.elements << element;
    }
    VariableInfo head = scalar("head", "*head", "struct node *", 4, 0x21000020);
    head.isStruct = true;
    head.isPointer = true;
    // Where the member lies depends on the pointer's value in the running target, so no fixed
    // address can be given and resolving it must yield NoAddress.
    head.members << scalar("head->value", "value", "int", 4, VariableInfo::UnknownAddress);
    SourceFileEntry main;
    main.fileName = "main.c:";
    main.variables << motor << adc << head
                   << scalar("tickCount", "tickCount", "uint32_t", 4, 0x21000030);
    SourceFileEntry a;
    a.fileName = "a.c:";
    // Same display name as in b.c but another address: the quoted file scope keeps the two
    // expressions apart, while the bare name fits both.
    a.variables << scalar("'a.c'::counter", "counter", "int", 4, 0x21000040);
    SourceFileEntry b;
    b.fileName = "b.c:";
    b.variables << scalar("'b.c'::counter", "counter", "int", 4, 0x21000044)
                << scalar("'b.c'::only", "only", "int", 4, 0x21000048);
    return {main, a, b};
}

} // namespace

class TestResolver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resolve_data();
    void resolve();
    void closeMatches_data();
    void closeMatches();

private:
    SelectiveEditableModel m_model;
};

void TestResolver::initTestCase()
{
    // Must come first: the row added by hand hangs below a file item that exists only after this
    // call.
    VariableTreeBuilder::rebuildVariableTree(&m_model, sampleFiles());
    // The 64-bit counter: an address, but no check box (its type cannot be decoded).
    QStandardItem *file = m_model.item(0);
    auto *counter = new QStandardItem("cycles64");
    counter->setData("cycles64", VariableTreeBuilder::ExpressionRole);
    // One item per column: name, type, size, address in hex without a prefix, and an empty last
    // one. The model takes ownership, and items are not checkable unless told to be.
    file->appendRow({counter, new QStandardItem("uint64_t"), new QStandardItem("8"),
                     new QStandardItem("21000050"), new QStandardItem()});
}

void TestResolver::resolve_data()
{
    QTest::addColumn<QString>("expression");
    // The outcome travels as int, a type the test data tables handle without further registration.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("address");
    using R = VariableResolver::Result;
    QTest::newRow("variable") << "tickCount" << int(R::Found) << "21000030";
    QTest::newRow("member path") << "motor.speed" << int(R::Found) << "21000000";
    QTest::newRow("blanks ignored") << " motor . state " << int(R::Found) << "21000004";
    QTest::newRow("element") << "adcRaw[1]" << int(R::Found) << "21000012";
    QTest::newRow("structure") << "motor" << int(R::Structure) << "";
    QTest::newRow("array") << "adcRaw" << int(R::Structure) << "";
    QTest::newRow("behind a pointer") << "head->value" << int(R::NoAddress) << "";
    QTest::newRow("undecodable type") << "cycles64" << int(R::NotSampleable) << "";
    QTest::newRow("not found") << "motor.sped" << int(R::NotFound) << "";
    QTest::newRow("static by bare name, one file") << "only" << int(R::Found) << "21000048";
    QTest::newRow("static by bare name, two files") << "counter" << int(R::Ambiguous) << "";
    QTest::newRow("static with its scope") << "'b.c'::counter" << int(R::Found) << "21000044";
}

void TestResolver::resolve()
{
    QFETCH(QString, expression);
    QFETCH(int, result);
    QFETCH(QString, address);
    const VariableResolver resolver(m_model);
    const VariableResolver::Resolution r = resolver.resolve(expression);
    // A mismatch returns from the test here, so the branch below always matches the expected
    // outcome.
    QCOMPARE(int(r.result), result);
    if (r.result == VariableResolver::Result::Found) {
        QVERIFY(r.reason.isEmpty());
        // The address is read as text from the same tree row, which proves that the right row was
        // found.
        QCOMPARE(r.nameIndex.siblingAtColumn(VariableTreeBuilder::AddressColumn).data().toString(),
                 address);
    } else {
        // Every refusal names the expression and says why.
        QVERIFY2(r.reason.contains(expression), qPrintable(r.reason));
    }
}

void TestResolver::closeMatches_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QStringList>("matches");
    QTest::newRow("typo") << "tickCont" << QStringList({"tickCount"});
    QTest::newRow("member name alone") << "speed" << QStringList({"motor.speed"});
    QTest::newRow("typo in a member")
        << "motor.sped" << QStringList({"motor.speed", "motor.state"});
    QTest::newRow("nothing near") << "zzzzzzzzzzzz" << QStringList();
    QTest::newRow("ambiguous static")
        << "counter" << QStringList({"'a.c'::counter", "'b.c'::counter"});
}

void TestResolver::closeMatches()
{
    QFETCH(QString, expression);
    QFETCH(QStringList, matches);
    const VariableResolver resolver(m_model);
    // List comparison covers order and count, so an extra or reordered suggestion fails too.
    QCOMPARE(resolver.resolve(expression).closeMatches, matches);
}

QTEST_GUILESS_MAIN(TestResolver)
#include "tst_resolver.moc"
