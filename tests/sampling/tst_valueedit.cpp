#include "fakeprobecontrol.h"
#include "log.h"
#include "mainwindow.h"
#include "platform.h"
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/probelink.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

// One row of the test tree: name, type text, address, starting value text, ticked.
struct Row
{
    const char *name;
    const char *type;
    const char *address;
    const char *value;
    bool ticked;
};

// Rows 0 to 3 are ticked (channels 0 to 3), row 4 is not sampled.
const Row rows[] = {
    {"speed", "uint16_t", "20000010", "0x0011", true},
    {"gain", "float", "20000020", "1.000000", true},
    {"level", "char", "20000030", "-3", true},
    {"total", "double", "20000040", "0.000000000000", true},
    {"other", "int", "20000050", "7", false},
};

ProbeStartSettings fakeSettings()
{
    ProbeStartSettings settings;
    settings.linkType = QStringLiteral("jlink");
    settings.libraryPath = FakeProbeControl::libraryPath();
    settings.core = QStringLiteral("Cortex-M3");
    return settings;
}

QStringList logText()
{
    QFile file(logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split("\r\n")
                                          : QStringList();
}

} // namespace

// Editing a value cell of the main window's tree while the probe is open: what is written
// into the target, and what the window says.
class TestValueEdit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void committedTextIsWritten_data();
    void committedTextIsWritten();
    void refusedTextIsTold();
    void escapeWritesNothing();
    void tabWritesTheEditedRow();
    void unsampledRowIsEmptied();
    void noConnectionOpensNoEditor();
    void failedWriteIsTold();

private:
    QModelIndex valueIndex(int row) const;
    // Opens the editor of row's value cell, types text and ends the edit with key.
    void editCell(int row, const QString &text, Qt::Key key);
    QLineEdit *openEditor() const;

    FakeProbeControl m_control;
    QTemporaryDir m_dataDir;
    MainWindow *m_window = nullptr;
    QTreeView *m_tree = nullptr;
    QStandardItemModel *m_model = nullptr;
};

void TestValueEdit::initTestCase()
{
    QVERIFY(m_dataDir.isValid());
    setDataDirectoryOverride(m_dataDir.path());
    QVERIFY(m_control.load());
}

void TestValueEdit::cleanupTestCase()
{
    setDataDirectoryOverride(QString());
}

void TestValueEdit::init()
{
    QCOMPARE(m_control.configure(QString()), 0);
    m_window = new MainWindow;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_tree = m_window->findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(m_tree);
    m_model = qobject_cast<QStandardItemModel *>(m_tree->model());
    QVERIFY(m_model);
    for (const Row &r : rows) {
        QList<QStandardItem *> items;
        items << new QStandardItem(QString::fromLatin1(r.name))
              << new QStandardItem(QString::fromLatin1(r.type))
              << new QStandardItem(QStringLiteral("4"))
              << new QStandardItem(QString::fromLatin1(r.address))
              << new QStandardItem(QString::fromLatin1(r.value));
        items[0]->setCheckable(true);
        items[0]->setCheckState(r.ticked ? Qt::Checked : Qt::Unchecked);
        items[0]->setData(QString::fromLatin1(r.name), Qt::UserRole + 1);
        m_model->appendRow(items);
    }
    ChannelTable &table = channelTable();
    table.channels.clear();
    collectCheckedChannels(m_model, QModelIndex(), table.channels);
    QCOMPARE(table.channels.size(), 4);

    const ProbeOutcome opened = m_window->probeLink->open(fakeSettings());
    QVERIFY2(opened.ok(), qPrintable(opened.text));
    const ProbeOutcome started = m_window->probeLink->start(fakeSettings(), table);
    QVERIFY2(started.ok(), qPrintable(started.text));
    m_control.clearCallLog();
    clearLog();
}

void TestValueEdit::cleanup()
{
    if (m_window)
        m_window->probeLink->close();
    channelTable().channels.clear();
    channelTable().store.clear();
    delete m_window;
    m_window = nullptr;
}

QModelIndex TestValueEdit::valueIndex(int row) const
{
    return m_model->index(row, 4);
}

QLineEdit *TestValueEdit::openEditor() const
{
    for (QLineEdit *edit : m_tree->viewport()->findChildren<QLineEdit *>()) {
        if (edit->isVisible())
            return edit;
    }
    return nullptr;
}

void TestValueEdit::editCell(int row, const QString &text, Qt::Key key)
{
    const QModelIndex index = valueIndex(row);
    m_tree->setCurrentIndex(index);
    m_tree->edit(index);
    QLineEdit *editor = openEditor();
    QVERIFY(editor);
    editor->selectAll();
    if (text.isEmpty())
        QTest::keyClick(editor, Qt::Key_Delete);
    else
        QTest::keyClicks(editor, text);
    QCOMPARE(editor->text(), text);
    const QPointer<QLineEdit> guard(editor);
    QTest::keyClick(editor, key);
    // Return commits through a queued call; the editor goes once the edit has ended.
    QTRY_VERIFY(!guard || !guard->isVisible());
}

void TestValueEdit::committedTextIsWritten_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("call");

    QTest::newRow("uint16 hex") << 0 << "0xBEEF"
                                << "WriteU16 0x20000010 0xBEEF";
    QTest::newRow("uint16 decimal") << 0 << "65535"
                                    << "WriteU16 0x20000010 0xFFFF";
    QTest::newRow("float") << 1 << "1.5"
                           << "WriteU32 0x20000020 0x3FC00000";
    QTest::newRow("char -1") << 2 << "-1"
                             << "WriteU8 0x20000030 0xFF";
    QTest::newRow("char 0xFF") << 2 << "0xFF"
                               << "WriteU8 0x20000030 0xFF";
    QTest::newRow("double") << 3 << "2"
                            << "WriteU64 0x20000040 0x4000000000000000";
}

void TestValueEdit::committedTextIsWritten()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QString, call);
    editCell(row, text, Qt::Key_Return);
    QCOMPARE(m_control.callLog(), QStringList({"IsConnected", call}));
}

void TestValueEdit::refusedTextIsTold()
{
    const QString before = m_window->findChild<QLabel *>("labelStatus")->text();
    editCell(0, QStringLiteral("0x10000"), Qt::Key_Return);
    QCOMPARE(m_control.callLog(), QStringList({"IsConnected"}));
    const QString status = m_window->findChild<QLabel *>("labelStatus")->text();
    QVERIFY(status != before);
    QVERIFY2(status.contains(QStringLiteral("speed = \"0x10000\"")), qPrintable(status));
    QVERIFY(logText()
                .filter(QStringLiteral("Write refused: speed = \"0x10000\": wider than the "
                                       "variable's 16 bits"))
                .size() == 1);
    // Regression: the refusal stood on after a later write succeeded.
    editCell(0, QStringLiteral("0x10"), Qt::Key_Return);
    QCOMPARE(m_window->findChild<QLabel *>("labelStatus")->text(),
             QStringLiteral("已写入 speed = \"0x10\""));
}

// Regression: a cancelled edit used to write the cell's previous text back, undoing what the
// firmware had changed since the editor opened.
void TestValueEdit::escapeWritesNothing()
{
    editCell(0, QStringLiteral("0x1234"), Qt::Key_Escape);
    QVERIFY(m_control.callLog().isEmpty());
    QCOMPARE(m_model->data(valueIndex(0)).toString(), QStringLiteral("0x0011"));
}

// Regression: Tab moves the current index to the next cell before the edit's end is handled
// everywhere; the text must still go to the variable of the row that was edited.
void TestValueEdit::tabWritesTheEditedRow()
{
    editCell(0, QStringLiteral("0x22"), Qt::Key_Tab);
    QCOMPARE(m_control.callLog(), QStringList({"IsConnected", "WriteU16 0x20000010 0x22"}));
}

void TestValueEdit::unsampledRowIsEmptied()
{
    editCell(4, QStringLiteral("5"), Qt::Key_Return);
    QCOMPARE(m_model->data(valueIndex(4)).toString(), QString());
    QCOMPARE(m_control.callLog(), QStringList({"IsConnected"}));
}

// Regression: with the probe closed an editor opened, took any text and left it standing in
// the cell as if it were the variable's value, with nothing written and nothing said.
void TestValueEdit::noConnectionOpensNoEditor()
{
    m_window->probeLink->close();
    m_control.clearCallLog();
    const QModelIndex index = valueIndex(0);
    m_tree->setCurrentIndex(index);
    m_tree->edit(index);
    QVERIFY(!openEditor());
    QVERIFY(m_control.callLog().isEmpty());
    QCOMPARE(m_model->data(index).toString(), QStringLiteral("0x0011"));
}

void TestValueEdit::failedWriteIsTold()
{
    // The stand-in keeps its connection; only its writes fail from now on.
    m_control.configure(QStringLiteral("write_error=-1"));
    const ProbeFunctions *f = m_window->probeLink->functions();
    QVERIFY(f);
    f->JLINKARM_OpenEx(nullptr, nullptr);
    QCOMPARE(f->JLINKARM_Connect(), 0);
    m_control.clearCallLog();
    editCell(2, QStringLiteral("3"), Qt::Key_Return);
    QCOMPARE(m_control.callLog(), QStringList({"IsConnected", "WriteU8 0x20000030 0x3"}));
    QCOMPARE(m_window->findChild<QLabel *>("labelStatus")->text(),
             QStringLiteral("写入失败：level = \"3\"（地址 0x20000030），错误码 -1"));
    QCOMPARE(logText().filter(QStringLiteral("Write failed: level")).size(), 1);
}

QTEST_MAIN(TestValueEdit)
#include "tst_valueedit.moc"
