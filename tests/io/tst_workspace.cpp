/*
 * Checks the workspace format without a window, by writing a Workspace and reading it back,
 * through files with save() and load() or in memory with toJson() and fromJson(). Both directions
 * take the workspace's own path, because the symbol file is stored relative to it where possible.
 * Two tests run over data tables, one row for each path layout or refused input. The tests share
 * one temporary folder and use different file names in it.
 */
#include "io/workspace.h"
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Workspace files: what is written, how a symbol file's path is kept, what is refused.
class TestWorkspace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip();
    void symbolFilePath_data();
    void symbolFilePath();
    void refused_data();
    void refused();
    void automaticPathPerSymbolFile();

private:
    QTemporaryDir m_dir;
};

void TestWorkspace::initTestCase()
{
    // A failure here makes Qt Test skip the other tests, which build their paths in this folder.
    QVERIFY(m_dir.isValid());
}

void TestWorkspace::roundTrip()
{
    Workspace w;
    // No such file is created: the path is only text to the workspace. It lies below the
    // workspace's folder, so it is stored as "fw/demo.elf" and has to come back as the full path.
    w.symbolFile = m_dir.filePath(QStringLiteral("fw/demo.elf"));
    // The rows differ in their two flags, so that swapped or constant flags would be noticed. The
    // first has an invalid colour, meaning none, which must come back invalid and not as black.
    w.rows = {{QStringLiteral("tickCount"), QColor(), true, false},
              {QStringLiteral("*(uint32_t *)0x40011000"), QColor(10, 20, 30), false, true},
              {QStringLiteral("adcRaw[3]"), QColor(Qt::red), true, true}};
    w.showHex = false;
    w.windowPoints = 5000;
    w.linkType = QStringLiteral("qemu");
    w.linkSpeed = 4000;
    w.core = QStringLiteral("Cortex-M4");
    w.gdbServer = QStringLiteral("localhost:3333");
    w.gdbHalt = true;
    const QString path = m_dir.filePath(QStringLiteral("a.tlxw"));
    QString error;
    QVERIFY2(w.save(path, &error), qPrintable(error));

    Workspace r;
    QVERIFY2(Workspace::load(path, &r, &error), qPrintable(error));
    QCOMPARE(r.symbolFile, w.symbolFile);
    QCOMPARE(r.rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Compared by index: the order of the rows is part of what a workspace keeps.
        QCOMPARE(r.rows.at(i).expression, w.rows.at(i).expression);
        QCOMPARE(r.rows.at(i).colour, w.rows.at(i).colour);
        QCOMPARE(r.rows.at(i).checked, w.rows.at(i).checked);
        QCOMPARE(r.rows.at(i).typed, w.rows.at(i).typed);
    }
    QCOMPARE(r.showHex, false);
    QCOMPARE(r.windowPoints, 5000);
    QCOMPARE(r.linkType, w.linkType);
    QCOMPARE(r.linkSpeed, 4000);
    QCOMPARE(r.core, w.core);
    QCOMPARE(r.gdbServer, w.gdbServer);
    QCOMPARE(r.gdbHalt, true);
}

void TestWorkspace::symbolFilePath_data()
{
    QTest::addColumn<QString>("symbol"); // relative to the temporary folder
    QTest::addColumn<QString>("workspace");
    // The text expected in the JSON, where "<abs>" stands for the temporary folder, whose name
    // differs from run to run.
    QTest::addColumn<QString>("stored");
    QTest::newRow("same folder") << "demo.elf"
                                 << "w.tlxw"
                                 << "demo.elf";
    QTest::newRow("below") << "build/fw/demo.elf"
                           << "w.tlxw"
                           << "build/fw/demo.elf";
    // Outside the workspace's folder tree: absolute, so that it survives a move.
    QTest::newRow("beside") << "build/demo.elf"
                            << "ws/w.tlxw"
                            << "<abs>/build/demo.elf";
}

// Looks at the stored text first and then at the path read back. For "beside", the way from ws to
// build would lead through "..", so the full path is stored; for "below", "build/fw/demo.elf" is
// enough.
void TestWorkspace::symbolFilePath()
{
    QFETCH(QString, symbol);
    QFETCH(QString, workspace);
    QFETCH(QString, stored);
    Workspace w;
    w.symbolFile = m_dir.filePath(symbol);
    const QString path = m_dir.filePath(workspace);
    const QJsonObject root = QJsonDocument::fromJson(w.toJson(path)).object();
    stored.replace(QStringLiteral("<abs>"), QDir(m_dir.path()).absolutePath());
    QCOMPARE(root.value(QStringLiteral("symbolFile")).toString(), stored);
    Workspace r;
    QString error;
    QVERIFY(Workspace::fromJson(w.toJson(path), path, &r, &error));
    // Whichever form was stored, reading with the same workspace path gives the absolute path.
    QCOMPARE(r.symbolFile, QFileInfo(w.symbolFile).absoluteFilePath());
}

// Each input gets one step further than the last: no JSON at all, then an object without the
// format name, then the right format with a version that is too high.
void TestWorkspace::refused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not JSON") << QByteArray("tickCount\n");
    QTest::newRow("another JSON file") << QByteArray("{\"name\": \"x\"}");
    QTest::newRow("a newer format")
        << QByteArray("{\"format\": \"tenlarix-workspace\", \"version\": 99}");
}

void TestWorkspace::refused()
{
    QFETCH(QByteArray, json);
    Workspace w;
    // A marker that must survive: a refused input leaves the caller's workspace as it was, so a
    // failed open cannot lose the current one.
    w.linkType = QStringLiteral("kept");
    QString error;
    QVERIFY(!Workspace::fromJson(json, m_dir.filePath(QStringLiteral("x.tlxw")), &w, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(w.linkType, QStringLiteral("kept"));
    // A file that does not exist is a refusal as well, reported by the return value.
    QVERIFY(!Workspace::load(m_dir.filePath(QStringLiteral("missing.tlxw")), &w, &error));
}

void TestWorkspace::automaticPathPerSymbolFile()
{
    const QString a = Workspace::automaticPath(QStringLiteral("/fw/a.elf"));
    // Two spellings of one path must share one list; "/fw/../fw/a.elf" cleans to "/fw/a.elf". The
    // files need not exist for this.
    QCOMPARE(Workspace::automaticPath(QStringLiteral("/fw/../fw/a.elf")), a);
    QVERIFY(a != Workspace::automaticPath(QStringLiteral("/fw/b.elf")));
    QVERIFY(a.startsWith(dataDirectory() + QStringLiteral("/watchlists/")));
}

// A core application is enough: QColor is a plain value and needs no screen.
QTEST_GUILESS_MAIN(TestWorkspace)
#include "tst_workspace.moc"
