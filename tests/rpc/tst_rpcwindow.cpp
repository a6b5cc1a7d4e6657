// The server in the window: off until the setting or the menu entry turns it on; a script's
// calls go through the window's own handlers (ticked rows, controls, status line), never open
// a box, and reads are answered while the GUI thread is busy.

#include "../app/scopeddatadirectory.h"
#include "fakeprobecontrol.h"
#include "mainwindow.h"
#include "rpclineclient.h"
#include "rpcwindowcontrol.h"
#include "sampling/channeltable.h"
#include "symbols/variabletreebuilder.h"
#include "treerows.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const QString SetPoint = QStringLiteral("speedPid.setpoint");
const QString Speed = QStringLiteral("motor.mechanical.speedRpm");

QString demoElf()
{
    return QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
}

} // namespace

// Each test runs against a fresh data directory and a fresh runtime directory, and creates its own
// window. Most tests go through serve(), which connects a JSON-RPC client, and then compare a
// call's reply with what the window itself shows: its rows, its buttons and its status line.
class TestRpcWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void offByDefault();
    void menuEntryAndSetting();
    void scriptDrivesTheWindow();
    void failuresGoToTheStatusLine();
    void readsWhileTheWindowIsBusy();

private:
    QString status() const
    {
        return m_window->findChild<QLabel *>(QStringLiteral("labelStatus"))->text();
    }
    RpcWindowControl *control() const { return m_window->findChild<RpcWindowControl *>(); }
    // The cast yields null if the tree view has some other model type, so callers depend on the
    // view being fed directly by a QStandardItemModel, with no proxy between them.
    QStandardItemModel *model() const
    {
        return qobject_cast<QStandardItemModel *>(
            m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    }
    // These calls run on the test's thread, which also owns the window. The busy test's reader has
    // a thread of its own, so it uses a separate client, passes false and sets a shorter limit.
    QJsonObject call(const QString &method, const QJsonObject &params = QJsonObject())
    {
        return m_client->call(method, params, true, 60000);
    }
    // Turns the server on and connects a client.
    void serve();

    FakeProbeControl m_probe;
    std::unique_ptr<ScopedDataDirectory> m_data;
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<RpcLineClient> m_client;
    QByteArray m_savedRuntime;
};

void TestRpcWindow::initTestCase()
{
    QVERIFY(m_probe.load());
    // Saved once before any test changes it, because init() points the variable at a temporary
    // directory and cleanup() puts this value back after each test.
    m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
}

void TestRpcWindow::init()
{
    // The probe object outlives the single test, so it is configured anew each time. Otherwise the
    // open_error set in failuresGoToTheStatusLine() would still apply when
    // readsWhileTheWindowIsBusy() starts sampling.
    m_probe.configure(QString());
    m_data = std::make_unique<ScopedDataDirectory>();
    m_runtime = std::make_unique<QTemporaryDir>();
    // This has to come before a test creates its window, as the tests expect the server's entries
    // under this directory.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
}

void TestRpcWindow::cleanup()
{
    // Teardown goes from user to provider: the client, then sampling, then the window, and the
    // directories last. The window may still be null here, since cleanup() also runs after a test
    // that failed early.
    m_client.reset();
    if (m_window && m_window->samplingActive)
        m_window->stopSampling();
    m_window.reset();
    m_runtime.reset();
    m_data.reset();
    qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
}

void TestRpcWindow::serve()
{
    m_window = std::make_unique<MainWindow>();
    // Set before any start call, so that sampling opens the fake probe library.
    m_window->probeLibraryPath = FakeProbeControl::libraryPath();
    m_window->show();
    QVERIFY(control()->setServing(true));
    m_client = std::make_unique<RpcLineClient>(control()->socketPath());
    QVERIFY(m_client->connected());
}

void TestRpcWindow::offByDefault()
{
    m_window = std::make_unique<MainWindow>();
    QVERIFY(control());
    QVERIFY(!control()->serving());
    QVERIFY(!control()->action()->isChecked());
    // QDir::isEmpty() is also true for a directory that does not exist, so this holds whether or
    // not the folder was created, as long as nothing is in it.
    QVERIFY(QDir(m_runtime->filePath("tenlarix")).isEmpty());
}

void TestRpcWindow::menuEntryAndSetting()
{
    m_window = std::make_unique<MainWindow>();
    QAction *action = m_window->findChild<QAction *>(QStringLiteral("action_RpcServer"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("脚本控制（JSON-RPC）"));
    action->trigger();
    QVERIFY(control()->serving());
    QVERIFY(status().startsWith(QStringLiteral("脚本控制已开启：")));
    QVERIFY(status().endsWith(control()->socketPath()));
    // The link has a fixed name while its target is the path the control reports, so a script can
    // find the socket without knowing that path.
    QCOMPARE(QFileInfo(m_runtime->filePath("tenlarix/tenlarix.sock")).symLinkTarget(),
             control()->socketPath());
    const QString ini = settingsFilePath();
    QCOMPARE(QSettings(ini, QSettings::IniFormat).value(RpcWindowControl::SettingKey).toString(),
             QStringLiteral("1"));
    // The next window starts serving from the setting.
    m_window.reset();
    // The old window is destroyed first, so the serving state seen below can only come from the
    // stored setting.
    m_window = std::make_unique<MainWindow>();
    QVERIFY(control()->serving());
    QVERIFY(control()->action()->isChecked());
    // The entry is checked at this point, so triggering it toggles the server off and stores 0.
    control()->action()->trigger();
    QVERIFY(!control()->serving());
    QCOMPARE(status(), QStringLiteral("脚本控制已关闭。"));
    QCOMPARE(QSettings(ini, QSettings::IniFormat).value(RpcWindowControl::SettingKey).toString(),
             QStringLiteral("0"));
}

void TestRpcWindow::scriptDrivesTheWindow()
{
    serve();
    const QJsonObject loaded = call("load", {{"file", demoElf()}});
    QVERIFY2(loaded.contains("result"), QJsonDocument(loaded).toJson());
    QCOMPARE(m_window->symbolFilePath, demoElf());
    QVERIFY(status().contains(QStringLiteral("可监视变量")));
    QVERIFY(model()->rowCount() > 0);

    // The start ticks the rows and runs the start button's handler: the controls change and
    // the status line counts the channels.
    const QJsonObject started =
        call("start", {{"expressions", QJsonArray {SetPoint, Speed}}}).value("result").toObject();
    QCOMPARE(started.value("channels").toArray().size(), 2);
    QVERIFY(m_window->samplingActive);
    QVERIFY(!m_window->findChild<QPushButton *>(QStringLiteral("pushButtonStart"))->isEnabled());
    QCOMPARE(status(), QStringLiteral("正在采集2个变量。"));
    QStandardItem *row = findRowByExpression(model()->invisibleRootItem(), SetPoint);
    QVERIFY(row);
    QCOMPARE(row->checkState(), Qt::Checked);
    // QTRY_VERIFY repeats the whole call while events are processed, until the count passes 20 or
    // its time runs out. One early reply with few records is therefore no failure.
    QTRY_VERIFY(call("status").value("result").toObject().value("records").toInt() > 20);
    QCOMPARE(call("status").value("result").toObject().value("running"), QJsonValue(true));

    // A write reports in the status line as an edited cell does.
    QVERIFY(call("write", {{"channel", SetPoint}, {"value", 900}}).contains("result"));
    QVERIFY2(status().contains(SetPoint), qPrintable(status()));

    QVERIFY(call("stop").contains("result"));
    QVERIFY(!m_window->samplingActive);
    QCOMPARE(status(), QStringLiteral("采集已停止。"));
    QVERIFY(m_window->findChild<QPushButton *>(QStringLiteral("pushButtonStart"))->isEnabled());
}

void TestRpcWindow::failuresGoToTheStatusLine()
{
    serve();
    // No box opens for any failure: each comes back as the call's error and stands in the
    // status line.
    QFile junk(m_runtime->filePath("junk.elf"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not an ELF file");
    // Closing flushes the text to disk before the load opens the file by name.
    junk.close();
    const QJsonObject badLoad = call("load", {{"file", junk.fileName()}});
    QCOMPARE(errorCode(badLoad), int(RpcError::LoadFailed));
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY2(status().startsWith(QStringLiteral("脚本调用load失败：")), qPrintable(status()));

    QVERIFY(call("load", {{"file", demoElf()}}).contains("result"));
    // Set only after a good load, so the start fails at opening the probe and not for want of
    // symbols.
    m_probe.configure(QStringLiteral("open_error=no probe here"));
    const QJsonObject badStart = call("start", {{"expressions", QJsonArray {SetPoint}}});
    QCOMPARE(errorCode(badStart), int(RpcError::ProbeFailed));
    QVERIFY2(
        badStart.value("error").toObject().value("message").toString().contains("no probe here"),
        QJsonDocument(badStart).toJson());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!m_window->samplingActive);
    QVERIFY2(status().contains(QStringLiteral("no probe here")), qPrintable(status()));
}

void TestRpcWindow::readsWhileTheWindowIsBusy()
{
    serve();
    QVERIFY(call("load", {{"file", demoElf()}}).contains("result"));
    QVERIFY(call("start", {{"expressions", QJsonArray {SetPoint}}}).contains("result"));
    // At least one record must exist before the thread is blocked, so the reads have a sample to
    // return.
    QTRY_VERIFY(call("status").value("result").toObject().value("records").toInt() > 0);
    // The GUI thread is held up (a long redraw, a blocking probe call); reads from a script
    // are answered meanwhile.
    std::atomic<int> answered {0};
    std::thread reader([&] {
        RpcLineClient client(control()->socketPath());
        for (int i = 0; i < 20; ++i) {
            if (client.call("read", {{"channel", SetPoint}}, false, 2000).contains("result"))
                ++answered;
        }
    });
    // Sleeping here processes no events, so a read that needed this thread could not be answered
    // until the sleep ends.
    QThread::msleep(1500);
    // Taken before the join: replies that arrive after the sleep do not count. All 20 reads must
    // therefore finish within the 1500 ms.
    const int whileBusy = answered.load();
    reader.join();
    QCOMPARE(whileBusy, 20);
    QVERIFY(call("stop").contains("result"));
}

// QTEST_MAIN creates a QApplication here, which the window's widgets need.
QTEST_MAIN(TestRpcWindow)
#include "tst_rpcwindow.moc"
