// Expressions typed by hand, resolved by the real debugger on the demo firmware and the
// fixtures: the address and type of what they designate, or why they cannot be sampled.
#include "symbols/expressionresolver.h"
#include "symboltestsupport.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace SymbolTestSupport;

Q_DECLARE_METATYPE(ExpressionResolution::Refusal)

class TestExpressions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resolved_data();
    void resolved();
    void refused_data();
    void refused();
    void fixtureRows_data();
    void fixtureRows();
    void answersFastOnNewlib();
    void answersAfterEventLoopRan();
    void closedResolverRefuses();
    void rejectedFile();

private:
    const QString demoElf = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
    QHash<QString, quint32> demoSymbols;
    ExpressionResolver demo;
};

void TestExpressions::initTestCase()
{
    demoSymbols = nmSymbols(demoElf);
    QVERIFY(demoSymbols.contains(QStringLiteral("adcRaw")));
    QVERIFY2(demo.open(demoElf), qPrintable(demo.error()));
}

void TestExpressions::resolved_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("symbol"); // whose address the answer is relative to; empty: none
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("type");

    QTest::newRow("array element") << "adcRaw[5]"
                                   << "adcRaw" << 10u << 2 << int(TYPE_UINT16);
    QTest::newRow("blanks around") << "  adcRaw[ 1 ] "
                                   << "adcRaw" << 2u << 2 << int(TYPE_UINT16);
    QTest::newRow("nested member") << "speedPid.setpoint"
                                   << "speedPid" << 12u << 4 << int(TYPE_FLOAT);
    QTest::newRow("64-bit unsigned") << "cpuCycles64"
                                     << "cpuCycles64" << 0u << 8 << int(TYPE_UINT64);
    QTest::newRow("64-bit signed") << "countdown64"
                                   << "countdown64" << 0u << 8 << int(TYPE_INT64);
    QTest::newRow("register by cast") << "*(uint32_t *)0x40011000"
                                      << "" << 0x40011000u << 4 << int(TYPE_UINT32);
    QTest::newRow("member at a fixed address") << "((PidController *)0x21000100)->setpoint"
                                               << "" << 0x2100010cu << 4 << int(TYPE_FLOAT);
    QTest::newRow("volatile byte by cast") << "*(volatile uint8_t *)0x21000003"
                                           << "" << 0x21000003u << 1 << int(TYPE_UINT8);
}

void TestExpressions::resolved()
{
    QFETCH(QString, expression);
    QFETCH(QString, symbol);
    QFETCH(quint32, offset);
    QFETCH(int, size);
    QFETCH(int, type);
    const ExpressionResolution r = demo.resolve(expression);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(r.expression, expression.trimmed());
    const quint32 base = symbol.isEmpty() ? 0 : demoSymbols.value(symbol);
    QVERIFY(symbol.isEmpty() || base != 0);
    QCOMPARE(r.address, base + offset);
    QCOMPARE(r.size, size);
    QCOMPARE(int(r.type), type);
    QVERIFY(r.reason.isEmpty());
}

void TestExpressions::refused_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<ExpressionResolution::Refusal>("refusal");
    QTest::addColumn<QString>("reason"); // a part of the reason text

    using R = ExpressionResolution;
    QTest::newRow("empty") << "  " << R::EmptyExpression << "为空";
    QTest::newRow("unknown name") << "noSuchVariable" << R::NotEvaluated << "noSuchVariable";
    QTest::newRow("syntax") << "adcRaw[" << R::NotEvaluated << "调试器无法求值";
    QTest::newRow("constant") << "1 + 2" << R::NotAnLvalue << "没有地址";
    // Regression guard: the file holds the pointer's initial value, not the running one.
    QTest::newRow("through a pointer variable")
        << "taskListHead->next" << R::ReadsTargetMemory << "指针";
    QTest::newRow("index in a variable")
        << "adcRaw[tickCount]" << R::ReadsTargetMemory << "程序文件不知道";
    QTest::newRow("structure") << "speedPid" << R::TypeNotSampled << "无法采样";
    QTest::newRow("array") << "adcRaw" << R::TypeNotSampled << "无法采样";
    QTest::newRow("function") << "main" << R::TypeNotSampled << "无法采样";
    QTest::newRow("two lines") << "adcRaw[1]\nadcRaw[2]" << R::NotEvaluated << "一行";
}

void TestExpressions::refused()
{
    QFETCH(QString, expression);
    QFETCH(ExpressionResolution::Refusal, refusal);
    QFETCH(QString, reason);
    const ExpressionResolution r = demo.resolve(expression);
    QVERIFY(!r.ok());
    QCOMPARE(r.refusal, refusal);
    QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    // Never a guessed address.
    QCOMPARE(r.address, 0u);
    QCOMPARE(r.size, 0);
    QCOMPARE(r.type, TYPE_UNKNOWN);
    // The debugger goes on answering after a refusal.
    QVERIFY(demo.resolve(QStringLiteral("adcRaw[0]")).ok());
}

void TestExpressions::fixtureRows_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("type");
    QTest::newRow("enumeration") << "run_mode" << true << int(TYPE_UINT16);
    QTest::newRow("pointer to text") << "label" << true << int(TYPE_UINT32);
    QTest::newRow("64-bit") << "wide" << true << int(TYPE_INT64);
    QTest::newRow("element of a two-dimensional array") << "grid[2][3]" << true << int(TYPE_INT);
    QTest::newRow("member of an anonymous structure")
        << "state.inner.count" << true << int(TYPE_UINT16);
    QTest::newRow("union member") << "punned.halves.hi" << true << int(TYPE_UINT16);
    QTest::newRow("bit field") << "flag_word.mode" << false << int(TYPE_UNKNOWN);
    QTest::newRow("bit field in parentheses")
        << "(flag_word.running)" << false << int(TYPE_UNKNOWN);
    QTest::newRow("member beside bit fields") << "flag_word.count" << true << int(TYPE_UINT32);
    QTest::newRow("through a pointer in an array")
        << "tasks[0].next->id" << false << int(TYPE_UNKNOWN);
    QTest::newRow("through a constant pointer") << "*value_ptr" << false << int(TYPE_UNKNOWN);
}

// Cases the tree also meets: enumerations, pointers, bit fields, nested anonymous types.
void TestExpressions::fixtureRows()
{
    QFETCH(QString, expression);
    QFETCH(bool, ok);
    QFETCH(int, type);
    static ExpressionResolver decls;
    if (!decls.isOpen())
        QVERIFY2(decls.open(fixturePath(QStringLiteral("fixture_decls"))),
                 qPrintable(decls.error()));
    const ExpressionResolution r = decls.resolve(expression);
    QVERIFY2(r.ok() == ok, qPrintable(r.reason));
    QCOMPARE(int(r.type), type);
    if (ok) {
        const QHash<QString, quint32> symbols =
            nmSymbols(fixturePath(QStringLiteral("fixture_decls")));
        const QString base = expression.section(QRegularExpression(QStringLiteral("[.\\[]")), 0, 0);
        QVERIFY(r.address >= symbols.value(base));
        QVERIFY(r.address + quint32(r.size) <= symbols.value(base) + 64);
    }
}

// With the debugger kept running after the load, an answer on the newlib-heavy fixture takes
// well under a second.
void TestExpressions::answersFastOnNewlib()
{
    ExpressionResolver newlib;
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(newlib.open(fixturePath(QStringLiteral("fixture_newlib"))),
             qPrintable(newlib.error()));
    const qint64 opened = clock.elapsed();
    for (const char *expression : {"idleTask.priority", "state.counts.failed", "state.lastValue"}) {
        clock.restart();
        const ExpressionResolution r = newlib.resolve(QLatin1String(expression));
        const qint64 took = clock.elapsed();
        QVERIFY2(r.ok(), qPrintable(r.reason));
        qInfo("%s: %lld ms (debugger ready after %lld ms)", expression, took, opened);
        QVERIFY2(took < 1000, expression);
    }
}

// In the window the resolver starts at a load and is first asked later, while the event loop
// has run meanwhile and Qt has read the debugger's answer into the process's buffer. Waiting
// for more output then waited for nothing: every expression was refused after ten seconds
// with "调试器没有回答".
void TestExpressions::answersAfterEventLoopRan()
{
    ExpressionResolver resolver;
    QVERIFY2(resolver.start(fixturePath(QStringLiteral("fixture_newlib"))),
             qPrintable(resolver.error()));
    QTest::qWait(2000); // the debugger reads the file and answers while the loop runs
    QElapsedTimer clock;
    clock.start();
    const ExpressionResolution r = resolver.resolve(QStringLiteral("state.counts.parsed"));
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QVERIFY2(clock.elapsed() < ExpressionResolver::AnswerLimitMs / 2,
             qPrintable(QString::number(clock.elapsed())));
}

void TestExpressions::closedResolverRefuses()
{
    ExpressionResolver none;
    const ExpressionResolution r = none.resolve(QStringLiteral("adcRaw[1]"));
    QCOMPARE(r.refusal, ExpressionResolution::NoDebugger);
    QVERIFY(!r.reason.isEmpty());
}

void TestExpressions::rejectedFile()
{
    ExpressionResolver resolver;
    QVERIFY(!resolver.open(QStringLiteral(TENLARIX_FIRMWARE_DIR "/no such file.elf")));
    QVERIFY(!resolver.error().isEmpty());
    QVERIFY(!resolver.isOpen());

    // Started without waiting (as the window does after a load): the first expression waits
    // for the file, and a file the debugger refused is its reason.
    QVERIFY(resolver.start(QStringLiteral(TENLARIX_FIRMWARE_DIR "/no such file.elf")));
    const ExpressionResolution refusedHere = resolver.resolve(QStringLiteral("adcRaw[1]"));
    QCOMPARE(refusedHere.refusal, ExpressionResolution::NoDebugger);
    QVERIFY2(refusedHere.reason.contains(QStringLiteral("no such file.elf")),
             qPrintable(refusedHere.reason));
    QVERIFY(resolver.start(demoElf));
    const ExpressionResolution r = resolver.resolve(QStringLiteral("adcRaw[1]"));
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(r.address, demoSymbols.value(QStringLiteral("adcRaw")) + 2);
}

QTEST_GUILESS_MAIN(TestExpressions)
#include "tst_expressions.moc"
