#include "../app/scopeddatadirectory.h"
#include "../symbols/symboltestsupport.h"
#include "fakeprobecontrol.h"
#include "firmwarefollower.h"
#include "mainwindow.h"
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/probelibrary.h"
#include "symbols/symbolfilewatcher.h"
#include "treerows.h"
#include "watchpanel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

// A rebuilt firmware followed by the window: two builds of a fixture whose variables move
// between them, the second also changing one variable's type and dropping another.
class TestRebuild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rebuildFollowedAfterStop();
    void failedReloadKeepsTreeAndRetries();

private:
    // Puts build (a fixture ELF) in place of the loaded file, as a linker does: a new file
    // renamed over the old one.
    void replaceWith(const QString &build);
    QStandardItemModel *model() const
    {
        return qobject_cast<QStandardItemModel *>(
            m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    }
    // The sampled rows as "expression@address".
    QStringList channels() const;
    QString at(const QHash<QString, quint32> &symbols, const char *name, int offset = 0) const
    {
        return QStringLiteral("%1@%2")
            .arg(QLatin1String(name))
            .arg(symbols.value(QLatin1String(name)) + offset, 8, 16, QLatin1Char('0'));
    }

    const QString buildA = SymbolTestSupport::fixturePath(QStringLiteral("fixture_rebuilt_a"));
    const QString buildB = SymbolTestSupport::fixturePath(QStringLiteral("fixture_rebuilt_b"));
    QHash<QString, quint32> symbolsA;
    QHash<QString, quint32> symbolsB;
    QTemporaryDir m_folder;
    QString m_elf;
    ScopedDataDirectory *m_dir = nullptr;
    MainWindow *m_window = nullptr;
    QStringList m_boxes;
};

void TestRebuild::initTestCase()
{
    symbolsA = SymbolTestSupport::nmSymbols(buildA);
    symbolsB = SymbolTestSupport::nmSymbols(buildB);
    // The fixture's point: the variables move between the builds.
    QVERIFY(symbolsA.value("counter") != symbolsB.value("counter"));
    QVERIFY(symbolsA.value("level") != symbolsB.value("level"));
    QVERIFY(symbolsA.contains("retired") && !symbolsB.contains("retired"));

    QVERIFY(m_folder.isValid());
    m_elf = m_folder.filePath(QStringLiteral("fw.elf"));
    QVERIFY(QFile::copy(buildA, m_elf));
    m_dir = new ScopedDataDirectory;
    m_window = new MainWindow;
    m_window->linkType = ProbeLibrary::LinkTypeJLink;
    m_window->probeLibraryPath = FakeProbeControl::libraryPath();
    m_window->warningBoxHook = [this](const QString &title, const QString &text) {
        m_boxes << title + QStringLiteral(": ") + text;
    };
    m_window->show();
    m_window->firmwareFollower()->watcher()->setSettleMs(300);
    m_window->loadSymbolFile(m_elf);
    QStandardItem *counter = findRowByExpression(model()->invisibleRootItem(), "counter");
    QVERIFY(counter && counter->isCheckable());
    counter->setCheckState(Qt::Checked);
    WatchPanel *panel = m_window->watchPanel();
    for (const char *e : {"level", "mode", "retired"}) {
        panel->entryLine()->setText(QLatin1String(e));
        QTest::keyClick(panel->entryLine(), Qt::Key_Return);
    }
    QCOMPARE(channels(),
             (QStringList {at(symbolsA, "counter"), at(symbolsA, "level"), at(symbolsA, "mode"),
                           at(symbolsA, "retired")}));
}

void TestRebuild::cleanupTestCase()
{
    if (m_window)
        m_window->close();
    delete m_window;
    channelTable().channels.clear();
    delete m_dir;
}

void TestRebuild::replaceWith(const QString &build)
{
    const QString next = m_elf + QStringLiteral(".new");
    QFile::remove(next);
    QVERIFY(QFile::copy(build, next));
    QVERIFY(std::rename(QFile::encodeName(next).constData(),
                        QFile::encodeName(m_elf).constData()) == 0);
}

QStringList TestRebuild::channels() const
{
    QVector<SampleChannel> collected;
    collectCheckedChannels(model(), QModelIndex(), collected);
    QStringList rows;
    for (const SampleChannel &c : collected)
        rows << QStringLiteral("%1@%2").arg(c.expression).arg(c.address, 8, 16, QLatin1Char('0'));
    return rows;
}

void TestRebuild::rebuildFollowedAfterStop()
{
    m_window->findChild<QPushButton *>(QStringLiteral("pushButtonStart"))->click();
    QVERIFY2(m_window->samplingActive, qPrintable(m_boxes.join('\n')));
    replaceWith(buildB);
    // Noticed, but not loaded while the capture runs: the channels would lose their rows.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->firmwareFollower()->reloadPending(), 10000);
    QCOMPARE(channels().first(), at(symbolsA, "counter"));

    m_window->findChild<QPushButton *>(QStringLiteral("pushButtonStop"))->click();
    QVERIFY(!m_window->firmwareFollower()->reloadPending());
    // Kept by expression: moved rows at their new addresses; the one whose type changed is
    // sampled as it is now and reported, the vanished one reported.
    QCOMPARE(channels(),
             (QStringList {at(symbolsB, "counter"), at(symbolsB, "level"), at(symbolsB, "mode")}));
    QCOMPARE(m_window->watchPanel()->watchList().at(1).type, TYPE_UINT16);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().contains(QStringLiteral("mode")) &&
                 m_boxes.first().contains(QStringLiteral("uint16_t")) &&
                 m_boxes.first().contains(QStringLiteral("retired")),
             qPrintable(m_boxes.first()));
    m_boxes.clear();
}

void TestRebuild::failedReloadKeepsTreeAndRetries()
{
    // A file the debugger cannot read (a link cut short): the working tree stays.
    const QStringList before = channels();
    const QString next = m_elf + QStringLiteral(".new");
    QFile::remove(next);
    {
        QFile broken(next);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("\x7f"
                     "ELF but not really");
    }
    // The load's failure box reaches the window's box hook (no modal box is left open).
    const int boxesBefore = m_boxes.size();
    QVERIFY(std::rename(QFile::encodeName(next).constData(),
                        QFile::encodeName(m_elf).constData()) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_boxes.size() > boxesBefore, 15000);
    QCOMPARE(channels(), before);
    QCOMPARE(m_window->symbolFilePath, m_elf);

    // The next change is loaded again.
    replaceWith(buildA);
    QTRY_COMPARE_WITH_TIMEOUT(channels().first(), at(symbolsA, "counter"), 15000);
    QCOMPARE(channels(),
             (QStringList {at(symbolsA, "counter"), at(symbolsA, "level"), at(symbolsA, "mode")}));
}

QTEST_MAIN(TestRebuild)
#include "tst_rebuild.moc"
