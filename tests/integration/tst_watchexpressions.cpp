/*
 * Types expressions into the watch panel of one shared MainWindow and follows them from the entry
 * line to the tree group, the sampled channels and the captured values. Before each test init()
 * empties the watch list and the collected warnings, so every test starts without a group. type()
 * submits an expression, groupRows() reads back what the group displays, and channelNames() reads
 * back what is ticked for sampling. The last two tests press the start button: one expects a
 * refusal, the other captures from the virtual target.
 */
#include "../app/scopeddatadirectory.h"
#include "mainwindow.h"
#include "plotgraphs.h"
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/probelibrary.h"
#include "sampling/samplerecord.h"
#include "symbols/variabletreebuilder.h"
#include "treerows.h"
#include "watchpanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>
#include <qcustomplot.h>

#include <cstring>

// Expressions typed into the window's entry line: resolved on the demo's symbol file, shown in
// their own tree group, removed, reordered and recoloured, and sampled on the virtual target.
class TestWatchExpressions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void typedExpressionBecomesGroupRow();
    void refusalShowsReason();
    void removeReorderColour();
    void addressOutsideLinkMemoryRefusedAtStart();
    void expressionsSampledOnVirtualTarget();

private:
    QStandardItemModel *model() const
    {
        // The view is dereferenced before the cast, so treeView must exist; the result is null if
        // its model is of another class.
        return qobject_cast<QStandardItemModel *>(
            m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    }
    QStringList groupRows() const;
    QStringList channelNames() const;
    void type(const QString &expression);

    ScopedDataDirectory *m_dir = nullptr;
    MainWindow *m_window = nullptr;
    // Belongs to the window and is not deleted here; it must not be used once the window is gone.
    WatchPanel *m_panel = nullptr;
    QStringList m_boxes;
};

void TestWatchExpressions::initTestCase()
{
    m_dir = new ScopedDataDirectory;
    QVERIFY(m_dir->isValid());
    m_window = new MainWindow;
    m_window->linkType = ProbeLibrary::LinkTypeQemu;
    m_window->probeLibraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
    // Takes each warning as "title: text", so the tests can count the boxes and search their
    // wording.
    m_window->warningBoxHook = [this](const QString &title, const QString &text) {
        m_boxes << title + QStringLiteral(": ") + text;
    };
    m_window->show();
    m_window->loadSymbolFile(QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf"));
    m_panel = m_window->watchPanel();
    QVERIFY(m_panel);
    // Checked after the symbol file is loaded, because the tests' expressions are resolved on it.
    QVERIFY(m_panel->resolver().isOpen());
}

void TestWatchExpressions::cleanupTestCase()
{
    if (m_window)
        m_window->close();
    delete m_window;
    // The table is not part of the window, so its channels would otherwise remain after the window
    // is deleted.
    channelTable().channels.clear();
    delete m_dir;
}

void TestWatchExpressions::init()
{
    m_boxes.clear();
    // An empty list also takes the group away; refusalShowsReason relies on groupItem() being null
    // at its start.
    m_panel->setEntries({});
}

QStringList TestWatchExpressions::groupRows() const
{
    QStringList rows;
    QStandardItem *group = m_panel->groupItem();
    // With no group the condition fails at once and the result is an empty list.
    for (int r = 0; group && r < group->rowCount(); ++r) {
        QStringList cells;
        // The first four columns are expression, type, size and address. Joined by tabs, they let
        // one string comparison cover a whole row.
        for (int c = 0; c < 4; ++c)
            cells << group->child(r, c)->text();
        rows << cells.join(QLatin1Char('\t'));
    }
    return rows;
}

QStringList TestWatchExpressions::channelNames() const
{
    QVector<SampleChannel> channels;
    // The invalid index starts the walk at the root, so ticked rows outside the group would be
    // listed too; the tests tick none there.
    collectCheckedChannels(model(), QModelIndex(), channels);
    QStringList names;
    for (const SampleChannel &c : channels)
        names << c.expression;
    return names;
}

void TestWatchExpressions::type(const QString &expression)
{
    // setText replaces whatever a refused entry left in the line, so expressions typed one after
    // another do not run together.
    m_panel->entryLine()->setText(expression);
    QTest::keyClick(m_panel->entryLine(), Qt::Key_Return);
}

void TestWatchExpressions::typedExpressionBecomesGroupRow()
{
    type(QStringLiteral("adcRaw[3]"));
    // isHidden() looks at the label's own state, whereas isVisible() would also depend on its
    // parents being shown.
    QVERIFY2(m_panel->reasonLabel()->isHidden(), qPrintable(m_panel->reasonLabel()->text()));
    QVERIFY(m_panel->entryLine()->text().isEmpty());
    QStandardItem *group = m_panel->groupItem();
    QVERIFY(group);
    QCOMPARE(group->text(), QStringLiteral("监视表达式"));
    QStandardItem *adc = findRowByExpression(model()->invisibleRootItem(), "adcRaw");
    QVERIFY(adc);
    // Column 3 holds the address as hexadecimal text. toUInt gives 0 if it cannot be parsed.
    const quint32 base = adc->index().siblingAtColumn(3).data().toString().toUInt(nullptr, 16);
    // Element 3 of a uint16_t array lies 3 * 2 = 6 bytes past its start: from 0x20000100 that
    // would be 0x20000106.
    QCOMPARE(groupRows(),
             QStringList {QStringLiteral("adcRaw[3]\tuint16_t\t2\t") +
                          VariableTreeBuilder::addressText(base + 6)});
    // Ticked as it is added: a channel named by its expression.
    QCOMPARE(channelNames(), QStringList {"adcRaw[3]"});
    QCOMPARE(m_panel->groupItem()->child(0)->data(VariableTreeBuilder::SampleTypeRole).toInt(),
             int(TYPE_UINT16));
}

void TestWatchExpressions::refusalShowsReason()
{
    // Resolving this would mean following a pointer held in the target's memory, and the reason
    // shown must contain the word for pointer, 指针.
    type(QStringLiteral("taskListHead->next"));
    QVERIFY(!m_panel->reasonLabel()->isHidden());
    QVERIFY2(m_panel->reasonLabel()->text().contains(QStringLiteral("taskListHead->next")) &&
                 m_panel->reasonLabel()->text().contains(QStringLiteral("指针")),
             qPrintable(m_panel->reasonLabel()->text()));
    // The text stays for correction; nothing was added.
    QCOMPARE(m_panel->entryLine()->text(), QStringLiteral("taskListHead->next"));
    QVERIFY(!m_panel->groupItem());

    // An accepted entry also hides the reason left by the refused one.
    type(QStringLiteral("adcRaw[1]"));
    QVERIFY(m_panel->reasonLabel()->isHidden());
    // Differs from the row above only in its spaces and is still refused as already listed, so
    // duplicates are not judged by the raw text.
    type(QStringLiteral("adcRaw[ 1 ]"));
    QVERIFY(m_panel->reasonLabel()->text().contains(QStringLiteral("已在监视列表中")));
    QCOMPARE(groupRows().size(), 1);
}

void TestWatchExpressions::removeReorderColour()
{
    for (const char *e : {"adcRaw[0]", "speedPid.setpoint", "cpuCycles64"})
        type(QLatin1String(e));
    QCOMPARE(channelNames(), (QStringList {"adcRaw[0]", "speedPid.setpoint", "cpuCycles64"}));
    auto *tree = m_window->findChild<QTreeView *>(QStringLiteral("treeView"));
    auto selectRow = [&](int row) {
        // Fetches the item on each call, since moving and removing rows changes which one sits at
        // a given position.
        tree->setCurrentIndex(m_panel->groupItem()->child(row)->index());
    };
    auto click = [&](const QString &text) {
        // Finds the button by its caption, so a changed caption fails here. QFAIL records the
        // failure but returns only from the lambda.
        for (QPushButton *b : m_panel->findChildren<QPushButton *>()) {
            if (b->text() == text) {
                b->click();
                return;
            }
        }
        QFAIL(qPrintable(text));
    };
    // Row 2 is cpuCycles64. Three presses of 上移 (move up) take it to row 1, then row 0, where it
    // stays.
    selectRow(2);
    click(QStringLiteral("上移"));
    QCOMPARE(channelNames(), (QStringList {"adcRaw[0]", "cpuCycles64", "speedPid.setpoint"}));
    // The selection follows the moved row.
    click(QStringLiteral("上移"));
    QCOMPARE(channelNames(), (QStringList {"cpuCycles64", "adcRaw[0]", "speedPid.setpoint"}));
    click(QStringLiteral("上移")); // already first: nothing moves
    QCOMPARE(channelNames(), (QStringList {"cpuCycles64", "adcRaw[0]", "speedPid.setpoint"}));

    // After the moves row 1 is adcRaw[0], the one that 移除 (remove) takes out.
    selectRow(1);
    click(QStringLiteral("移除"));
    QCOMPARE(channelNames(), (QStringList {"cpuCycles64", "speedPid.setpoint"}));

    // An unticked row stays in the list but is not sampled.
    m_panel->groupItem()->child(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(channelNames(), QStringList {"cpuCycles64"});
    QVERIFY(!m_panel->watchList().at(1).checked);
    m_panel->groupItem()->child(1)->setCheckState(Qt::Checked);

    // Answers in place of the colour dialog, which would otherwise wait for a user. It ignores the
    // colour passed in and is taken off again after the click.
    m_panel->colourDialogHook = [](const QColor &) { return QColor(10, 20, 30); };
    selectRow(0);
    click(QStringLiteral("颜色..."));
    m_panel->colourDialogHook = nullptr;
    QCOMPARE(m_panel->watchList().at(0).colour, QColor(10, 20, 30));
    QVector<SampleChannel> channels;
    collectCheckedChannels(model(), QModelIndex(), channels);
    QCOMPARE(channels.at(0).colour, QColor(10, 20, 30));
    // An invalid QColor marks a channel for which no colour was chosen.
    QVERIFY(!channels.at(1).colour.isValid());
    // The plot draws the graph in that colour; the others keep the colour of their place.
    channelTable().channels = channels;
    // No capture runs here, so the table was filled by hand for setupGraphs() to work from; it is
    // emptied at the end.
    m_window->setupGraphs();
    auto *plot = m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    QCOMPARE(channelGraph(plot, 0)->pen().color(), QColor(10, 20, 30));
    // The second graph keeps the second place's colour even though the first graph does not use
    // its own.
    QCOMPARE(channelGraph(plot, 1)->pen().color(), QColor(0, 200, 0));
    channelTable().channels.clear();
}

void TestWatchExpressions::addressOutsideLinkMemoryRefusedAtStart()
{
    type(QStringLiteral("*(uint32_t *)0x40011000"));
    type(QStringLiteral("tickCount"));
    // Both expressions are accepted when typed, including the bare address; whether the link can
    // reach it is checked only at the start.
    QCOMPARE(groupRows().size(), 2);
    m_window->findChild<QPushButton *>(QStringLiteral("pushButtonStart"))->click();
    // One unreachable channel stops the whole start, though tickCount could be sampled. The single
    // box must name the offending expression and its address but not tickCount.
    QVERIFY(!m_window->samplingActive);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().contains(QStringLiteral("*(uint32_t *)0x40011000")) &&
                 m_boxes.first().contains(QStringLiteral("40011000")) &&
                 m_boxes.first().contains(QStringLiteral("不在")) &&
                 !m_boxes.first().contains(QStringLiteral("tickCount")),
             qPrintable(m_boxes.first()));
}

void TestWatchExpressions::expressionsSampledOnVirtualTarget()
{
    // A 64-bit counter that gains 25 000 per tick, and an array element by expression.
    type(QStringLiteral("cpuCycles64"));
    type(QStringLiteral("adcRaw[7]"));
    m_window->findChild<QPushButton *>(QStringLiteral("pushButtonStart"))->click();
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    QVERIFY(m_window->samplingActive);
    // At about one record a millisecond this yields some 1500 records, so the bounds of 200
    // records and 100 rises below leave room for a slow start of the target.
    QTest::qWait(1500);
    m_window->findChild<QPushButton *>(QStringLiteral("pushButtonStop"))->click();
    const ChannelTable &table = channelTable();
    QCOMPARE(table.channels.size(), 2);
    // Channels stand in the order in which the expressions were typed, so index 0 is the 64-bit
    // counter.
    QCOMPARE(table.channels.at(0).expression, QStringLiteral("cpuCycles64"));
    QCOMPARE(table.channels.at(0).type, TYPE_UINT64);
    QCOMPARE(table.channels.at(0).size, 8);
    const QVector<SampleRecord> cycles = table.copySamples(0);
    QVERIFY2(cycles.size() > 200, qPrintable(QString::number(cycles.size())));
    quint64 previous = 0;
    int rising = 0;
    for (const SampleRecord &r : cycles) {
        quint64 v;
        // Copies the raw 8 bytes into an integer whole, without relying on their alignment or
        // passing through a double, which cannot hold every 64-bit value exactly.
        std::memcpy(&v, r.value, 8);
        // Whole multiples of a tick's cycles: never a value torn between two updates.
        QVERIFY2(v % 25000 == 0, qPrintable(QString::number(v)));
        // Equal neighbours are allowed, since two samples can fall within the same tick.
        QVERIFY(v >= previous);
        // Counts only real steps: 50000, 50000, 75000 adds 2, the first because previous starts at
        // 0.
        rising += v > previous;
        previous = v;
    }
    QVERIFY(rising > 100);
    // The value cell of the group row follows the capture.
    QVERIFY(!m_panel->groupItem()->child(0, VariableTreeBuilder::ValueColumn)->text().isEmpty());
    // The stopped capture leaves its channels in the table, where the checks above read them, so
    // they are dropped here.
    channelTable().channels.clear();
}

// Supplies main(). The .moc include that follows holds the meta-object code for the class defined
// in this source file.
QTEST_MAIN(TestWatchExpressions)
#include "tst_watchexpressions.moc"
