/*
 * Drives a real main window through saving, closing and reopening, and compares what a later
 * window shows with what an earlier one held. The state passes between them through files, kept
 * apart from other tests by the data directory that init() makes anew. Warnings land in m_boxes
 * through a hook, so a test can demand none or read their text. The helpers tick rows in the tree
 * or type expressions in the watch panel, and channels() turns the sampled rows into strings that
 * can be compared across windows.
 */
#include "../app/scopeddatadirectory.h"
#include "fakeprobecontrol.h"
#include "io/workspace.h"
#include "mainwindow.h"
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/probelibrary.h"
#include "symbols/variabletreebuilder.h"
#include "treerows.h"
#include "watchpanel.h"
#include "workspaceactions.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

// Workspaces saved and opened in the window, the watch list each symbol file keeps between
// runs, and the window's remembered size, core and display base. Each "run" is a fresh window.
class TestWorkspaces : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void savedWorkspaceOpensSameRows();
    void watchListRestoredWithSymbolFile();
    void watchListKeptWhenCaptureStarts();
    void windowStateRemembered();

private:
    MainWindow *newWindow();
    void closeWindow();
    // Needs an open window, as the tree view is looked up in m_window at each call. The result is
    // null if the view's model is not a QStandardItemModel.
    QStandardItemModel *model() const
    {
        return qobject_cast<QStandardItemModel *>(
            m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    }
    void tick(const QString &expression);
    void type(const QString &expression);
    QStringList channels() const;

    // The macro must expand to a string literal, since the file name is joined to it at compile
    // time.
    const QString demo = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
    // Owned here, and must outlive each window of the test: closing a window still writes files.
    ScopedDataDirectory *m_dir = nullptr;
    MainWindow *m_window = nullptr;
    // One "title: text" entry for each warning, collected over all windows of a test; newWindow()
    // does not empty it.
    QStringList m_boxes;
};

void TestWorkspaces::init()
{
    m_dir = new ScopedDataDirectory;
    m_boxes.clear();
}

// Runs after a failed test too, so it may find a window still open. The window goes first, while
// the data directory still exists for what it writes on closing. The channel table outlives the
// windows and is emptied last, so that the next test starts without channels.
void TestWorkspaces::cleanup()
{
    closeWindow();
    delete m_dir;
    m_dir = nullptr;
    channelTable().channels.clear();
}

MainWindow *TestWorkspaces::newWindow()
{
    // The earlier window has to finish writing its state before the new one is built and reads it.
    closeWindow();
    m_window = new MainWindow;
    m_window->warningBoxHook = [this](const QString &title, const QString &text) {
        m_boxes << title + QStringLiteral(": ") + text;
    };
    m_window->show();
    return m_window;
}

void TestWorkspaces::closeWindow()
{
    if (!m_window)
        return;
    // close() sends the close event, on which the rows are written; deleting the window alone
    // would not send it.
    m_window->close();
    delete m_window;
    // Lets cleanup() or newWindow() call this again after a test has closed its window itself.
    m_window = nullptr;
}

void TestWorkspaces::tick(const QString &expression)
{
    QStandardItem *item = findRowByExpression(model()->invisibleRootItem(), expression);
    // A failed check here leaves this helper only: the test is marked as failed, but its next
    // lines still run.
    QVERIFY2(item && item->isCheckable(), qPrintable(expression));
    item->setCheckState(Qt::Checked);
}

void TestWorkspaces::type(const QString &expression)
{
    QVERIFY(m_window->watchPanel()->entryLine());
    m_window->watchPanel()->entryLine()->setText(expression);
    // The text alone adds nothing to the list; the Return key enters it, as a user would.
    QTest::keyClick(m_window->watchPanel()->entryLine(), Qt::Key_Return);
}

// The sampled rows in channel order, with "(colour)" after those that have one.
QStringList TestWorkspaces::channels() const
{
    QVector<SampleChannel> collected;
    // Rows that are not ticked are left out, so a test that cares about those must look at
    // watchList() instead.
    collectCheckedChannels(model(), QModelIndex(), collected);
    QStringList names;
    for (const SampleChannel &c : collected)
        names << c.expression + (c.colour.isValid() ? " " + c.colour.name() : QString());
    return names;
}

void TestWorkspaces::savedWorkspaceOpensSameRows()
{
    newWindow();
    m_window->loadSymbolFile(demo);
    tick(QStringLiteral("tickCount"));
    tick(QStringLiteral("sineWave"));
    type(QStringLiteral("adcRaw[3]"));
    type(QStringLiteral("*(uint32_t *)0x21000010"));
    WatchPanel *panel = m_window->watchPanel();
    // The panel counts typed rows only: 0 is adcRaw[3] and 1 the pointer expression. The colour
    // therefore shows up in channels() as "#102030", and the unticked pointer row is missing from
    // it.
    panel->setColour(0, QColor(0x10, 0x20, 0x30));
    panel->setChecked(1, false);
    m_window->linkType = QStringLiteral("qemu");
    m_window->linkSpeed = 1234;
    m_window->refreshPoints = 7000;
    m_window->findChild<QComboBox *>(QStringLiteral("comboBoxMCUCore"))
        ->setCurrentText(QStringLiteral("Cortex-M4"));
    // Index 1 is the decimal display, seen below as showHex being false.
    m_window->findChild<QComboBox *>(QStringLiteral("comboBoxHexDec"))->setCurrentIndex(1);
    const QStringList saved = channels();
    QCOMPARE(saved, (QStringList {"tickCount", "sineWave", "adcRaw[3] #102030"}));

    const QString path = m_dir->filePath(QStringLiteral("session"));
    // The save path has no suffix, while the check below looks for "session.tlxw": saving has to
    // add it. Opening is given the full name.
    m_window->workspaceActions()->fileDialogHook = [&](bool save) {
        return save ? path : path + QStringLiteral(".tlxw");
    };
    m_window->findChild<QAction *>(QStringLiteral("action_SaveWorkspace"))->trigger();
    QVERIFY(QFile::exists(path + QStringLiteral(".tlxw")));
    QVERIFY(m_boxes.isEmpty());

    // The program restarted: the workspace brings back the file, the rows and the settings.
    newWindow();
    // The hook belongs to a window, so the new one needs its own.
    m_window->workspaceActions()->fileDialogHook = [&](bool) { return path + ".tlxw"; };
    m_window->findChild<QAction *>(QStringLiteral("action_OpenWorkspace"))->trigger();
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    QCOMPARE(m_window->symbolFilePath, demo);
    QCOMPARE(channels(), saved);
    // The unticked row does not appear in channels(), so its return is checked here.
    QCOMPARE(m_window->watchPanel()->watchList().size(), 2);
    QVERIFY(!m_window->watchPanel()->watchList().at(1).checked);
    QCOMPARE(m_window->linkType, QStringLiteral("qemu"));
    QCOMPARE(m_window->linkSpeed, 1234);
    QCOMPARE(m_window->refreshPoints, 7000);
    QVERIFY(!m_window->showHex);
    QCOMPARE(m_window->findChild<QComboBox *>(QStringLiteral("comboBoxMCUCore"))->currentText(),
             QStringLiteral("Cortex-M4"));
    // Applied to the session only: the settings file keeps no link setting of the workspace.
    const QSettings ini(m_dir->filePath(QStringLiteral("Tenlarix.ini")), QSettings::IniFormat);
    // The first window held the same link values and has been closed by now, so this also shows
    // that closing does not write them.
    QVERIFY(!ini.contains(QStringLiteral("config/LinkType")));
    QVERIFY(!ini.contains(QStringLiteral("config/LinkSpeed")));
}

void TestWorkspaces::watchListRestoredWithSymbolFile()
{
    newWindow();
    m_window->loadSymbolFile(demo);
    tick(QStringLiteral("speedPid.setpoint"));
    type(QStringLiteral("adcRaw[2]"));
    closeWindow();

    newWindow();
    m_window->loadSymbolFile(demo);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    // Rows ticked in the tree come before typed ones.
    QCOMPARE(channels(), (QStringList {"speedPid.setpoint", "adcRaw[2]"}));
    // Closed before the file is edited, as a later close would write the list over the added row.
    closeWindow();

    // An entry that no longer resolves is listed, not silently dropped.
    const QString kept = Workspace::automaticPath(demo);
    Workspace w;
    QString error;
    QVERIFY2(Workspace::load(kept, &w, &error), qPrintable(error));
    w.rows.append({QStringLiteral("removedVariable"), QColor(), true, false});
    QVERIFY(w.save(kept, &error));
    newWindow();
    m_window->loadSymbolFile(demo);
    // The earlier windows were silent, so this one box comes from the load just made.
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().contains(QStringLiteral("removedVariable")),
             qPrintable(m_boxes.first()));
    QCOMPARE(channels(), (QStringList {"speedPid.setpoint", "adcRaw[2]"}));
}

// The rows a capture samples are kept when it starts: a window that is killed rather than
// closed (a crash, a lost session) lost them, as they were written only on close.
void TestWorkspaces::watchListKeptWhenCaptureStarts()
{
    FakeProbeControl control;
    QVERIFY(control.load());
    QCOMPARE(control.configure(QString()), 0);
    newWindow();
    m_window->linkType = ProbeLibrary::LinkTypeJLink;
    m_window->probeLibraryPath = FakeProbeControl::libraryPath();
    m_window->loadSymbolFile(demo);
    tick(QStringLiteral("speedPid.setpoint"));
    const QString kept = Workspace::automaticPath(demo);
    // With no file left from before the start, the one read below must come from the start itself.
    // The window is still open then, so closing cannot have written it either.
    QFile::remove(kept);
    m_window->findChild<QPushButton *>(QStringLiteral("pushButtonStart"))->click();
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    Workspace w;
    QString error;
    QVERIFY2(Workspace::load(kept, &w, &error), qPrintable(error));
    QCOMPARE(w.rows.size(), 1);
    QCOMPARE(w.rows.first().expression, QStringLiteral("speedPid.setpoint"));
    QVERIFY(w.rows.first().checked);
    m_window->stopSampling();
}

void TestWorkspaces::windowStateRemembered()
{
    newWindow();
    m_window->resize(1111, 777);
    m_window->findChild<QComboBox *>(QStringLiteral("comboBoxMCUCore"))
        ->setCurrentText(QStringLiteral("Cortex-M7"));
    m_window->findChild<QComboBox *>(QStringLiteral("comboBoxHexDec"))->setCurrentIndex(1);
    // Runs the event loop, so that the resize has been handled before the window closes and its
    // size is stored.
    QTest::qWait(50);
    closeWindow();
    newWindow();
    QCOMPARE(m_window->size(), QSize(1111, 777));
    QCOMPARE(m_window->findChild<QComboBox *>(QStringLiteral("comboBoxMCUCore"))->currentText(),
             QStringLiteral("Cortex-M7"));
    QVERIFY(!m_window->showHex);
}

// Widgets need a full application object, which this macro creates.
QTEST_MAIN(TestWorkspaces)
#include "tst_workspaces.moc"
