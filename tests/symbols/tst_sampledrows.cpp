// Rows that only the tree can type (an enumeration, a pointer to text, a 64-bit integer) are
// ticked in the tree of fixture_decls, become channels with the value type the tree stored, and
// their samples from the running firmware on the virtual target decode to the firmware's values.
#include "display/valueformat.h"
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/hssrecordreader.h"
#include "sampling/probelink.h"
#include "sampling/samplerecord.h"
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"
#include "symboltestsupport.h"
#include "treerows.h"

#include <QElapsedTimer>
#include <QStandardItem>
#include <QThread>
#include <QtTest>

using namespace SymbolTestSupport;

namespace {

} // namespace

class TestSampledRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void channelTypesComeFromTheTree();
    void enumerationAndPointerSampledOnVirtualTarget();

private:
    const QString elf = fixturePath(QStringLiteral("fixture_decls"));
    SelectiveEditableModel model;
    QHash<QString, quint32> symbols;
};

void TestSampledRows::initTestCase()
{
    symbols = nmSymbols(elf);
    QVERIFY(symbols.contains(QStringLiteral("label_text")));
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(elf), SymbolLoader::Outcome::Ok);
    VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
    for (const char *expression : {"run_mode", "label", "state.ticks", "wide"}) {
        QStandardItem *item =
            findRowByExpression(model.invisibleRootItem(), QLatin1String(expression));
        QVERIFY2(item && item->isCheckable(), expression);
        item->setCheckState(Qt::Checked);
    }
    // Rows whose samples could not be decoded have no check box to tick.
    for (const char *expression : {"null_queue->head", "rx_queue->tail", "flag_word.mode"}) {
        QStandardItem *item =
            findRowByExpression(model.invisibleRootItem(), QLatin1String(expression));
        QVERIFY2(item && !item->isCheckable(), expression);
    }
}

void TestSampledRows::channelTypesComeFromTheTree()
{
    // Regression: the channel type came from the type column alone, so an enumeration
    // ("enum run_mode") or a pointer ("char*") was ticked but never decoded.
    QVector<SampleChannel> channels;
    collectCheckedChannels(&model, QModelIndex(), channels);
    QStringList got;
    for (const SampleChannel &c : channels)
        got << QStringLiteral("%1 %2 %3 %4")
                   .arg(c.expression, valueTypeName(c.type))
                   .arg(c.size)
                   .arg(c.address, 8, 16, QLatin1Char('0'));
    auto hex = [this](const char *name) {
        return QStringLiteral("%1").arg(symbols.value(QLatin1String(name)), 8, 16,
                                        QLatin1Char('0'));
    };
    got.sort();
    QCOMPARE(got,
             (QStringList {QStringLiteral("label TYPE_UINT32 4 ") + hex("label"),
                           QStringLiteral("run_mode TYPE_UINT16 2 ") + hex("run_mode"),
                           QStringLiteral("state.ticks TYPE_UINT32 4 ") + hex("state"),
                           QStringLiteral("wide TYPE_INT64 8 ") + hex("wide")}));
}

void TestSampledRows::enumerationAndPointerSampledOnVirtualTarget()
{
    ChannelTable &table = channelTable();
    table.channels.clear();
    collectCheckedChannels(&model, QModelIndex(), table.channels);
    QCOMPARE(table.channels.size(), 4);
    ProbeLink link;
    ProbeStartSettings settings;
    settings.linkType = ProbeLibrary::LinkTypeQemu;
    settings.libraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
    settings.core = QStringLiteral("Cortex-M3");
    settings.symbolFile = elf;
    settings.linkSpeed = 4000;
    const ProbeOutcome opened = link.open(settings);
    QVERIFY2(opened.ok(), qPrintable(opened.text));
    const ProbeOutcome started = link.start(settings, table);
    QVERIFY2(started.ok(), qPrintable(started.text));
    QCOMPARE(started.registeredChannels, 4);

    HssRecordReader reader(table);
    const ProbeFunctions *f = link.functions();
    QElapsedTimer clock;
    clock.start();
    int failures = 0;
    while (clock.elapsed() < 800) {
        if (reader.readOnce(f->JLINK_HSS_Read) < 0)
            ++failures;
        QThread::msleep(1);
    }
    link.close();
    QCOMPARE(failures, 0);
    const int count = table.sampleCount(0);
    QVERIFY2(count > 100, qPrintable(QString::number(count)));

    // Before the start-up code has run, RAM may still read 0; after it, the pointer holds the
    // address of its text and the enumeration one of the two values the loop stores.
    const quint32 text = symbols.value(QStringLiteral("label_text"));
    auto column = [&table](const char *expression) {
        for (int i = 0; i < table.channels.size(); ++i) {
            if (table.channels[i].expression == QLatin1String(expression))
                return table.copySamples(i);
        }
        return QVector<SampleRecord>();
    };
    const QVector<SampleRecord> labels = column("label");
    const QVector<SampleRecord> modes = column("run_mode");
    QCOMPARE(labels.last().type, qint32(TYPE_UINT32));
    QCOMPARE(modes.last().type, qint32(TYPE_UINT16));
    QCOMPARE(quint32(sampleToDouble(labels.last())), text);
    QSet<int> seen;
    for (const SampleRecord &r : labels) {
        const quint32 v = quint32(sampleToDouble(r));
        QVERIFY2(v == 0 || v == text, qPrintable(QString::number(v, 16)));
    }
    for (const SampleRecord &r : modes) {
        const int v = int(sampleToDouble(r));
        QVERIFY2(v == 0 || v == 1 || v == 300, qPrintable(QString::number(v)));
        seen.insert(v);
    }
    QVERIFY(seen.contains(1) || seen.contains(300));
    // A 64-bit integer is sampled as one 8-byte block and decodes to the firmware's value.
    const QVector<SampleRecord> wide = column("wide");
    QCOMPARE(wide.last().type, qint32(TYPE_INT64));
    QCOMPARE(sampleText(wide.last(), false), QStringLiteral("5"));
    QCOMPARE(sampleText(wide.last(), true), QStringLiteral("0x0000000000000005"));
    table.channels.clear();
}

QTEST_GUILESS_MAIN(TestSampledRows)
#include "tst_sampledrows.moc"
