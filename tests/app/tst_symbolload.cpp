/*
 * Loads ELF fixtures into a real MainWindow and checks what the user is left with: the tree, the
 * status label, the log and the warning boxes. Tests of a failing load that must keep the tree
 * first load a working fixture, take a snapshot with treeText and status, provoke the failure and
 * compare against the snapshot. A MessageBoxCatcher is created before any load whose warnings are
 * checked, since it both answers the box and records its text. The data directory made in init
 * outlives the windows, which are locals of the test functions.
 */
#include "mainwindow.h"
#include "platform.h"
#include "scopeddatadirectory.h"
#include "symbols/symbolloader.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

// Closes every message box that shows up while it lives and keeps their texts.
class MessageBoxCatcher : public QObject
{
public:
    MessageBoxCatcher()
    {
        // The timer also fires inside the event loop of a modal box, so the box is answered while
        // the code that opened it still waits. Other modal widgets, such as a file dialog, fail
        // the cast and stay open.
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The text is read before accept(), which closes the box and may destroy it. Title and
            // text are joined, so a warning reads "Warning: ..." in the checks.
            texts << box->windowTitle() + QStringLiteral(": ") + box->text();
            box->accept();
        });
        timer.start(20);
    }
    // One entry per closed box, in order of appearance. Its size tells the tests that no second
    // box came up.
    QStringList texts;

private:
    QTimer timer;
};

class TestSymbolLoad : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void loadShowsTreeAndCount();
    void rejectedFileWarnsAndKeepsTree_data();
    void rejectedFileWarnsAndKeepsTree();
    void missingDebuggerWarns();
    void fileWithoutDebugInformationWarns();
    void fileDialogStartsInLastFolder();
    void debuggerKilledMidLoadKeepsWindowUsable();
    void cancelledFileDialogChangesNothing_data();
    void cancelledFileDialogChangesNothing();

private:
    QString fixture(const char *name) const
    {
        return QStringLiteral(TENLARIX_FIRMWARE_DIR "/") + QLatin1String(name);
    }
    // Looked up anew on each call, so a model replaced by a load would be picked up. The result is
    // null if the view has another kind of model, and callers use it without a check.
    QStandardItemModel *model(MainWindow &w) const
    {
        return qobject_cast<QStandardItemModel *>(
            w.findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    }
    QString status(MainWindow &w) const
    {
        return w.findChild<QLabel *>(QStringLiteral("labelStatus"))->text();
    }
    // The busy dialog is closed at once and deleted later by the event loop.
    bool busyDialogShown(MainWindow &w) const
    {
        for (QProgressDialog *dialog : w.findChildren<QProgressDialog *>()) {
            if (dialog->isVisible())
                return true;
        }
        return false;
    }
    // Returns the whole log so far. The file is opened without text translation, so "\r\n" stays
    // in the string and the checks can name complete lines. A log that cannot be opened gives an
    // empty string, on which the searches fail.
    QString log() const
    {
        QFile f(logFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    // The tree's rows as text, to tell whether a load replaced it.
    QStringList treeText(MainWindow &w) const
    {
        // Only two levels are read: the file rows and their direct children, indented by two
        // spaces. A change in deeper rows would not show in the comparison.
        QStringList rows;
        QStandardItemModel *m = model(w);
        for (int row = 0; row < m->rowCount(); ++row) {
            rows << m->item(row, 0)->text();
            // A child's line holds its name, a tab and the data of column 3. Going through the
            // model index gives an empty string where that cell has no item.
            for (int child = 0; child < m->item(row, 0)->rowCount(); ++child)
                rows << QStringLiteral("  ") + m->item(row, 0)->child(child, 0)->text() +
                        QLatin1Char('\t') +
                        m->index(child, 3, m->item(row, 0)->index()).data().toString();
        }
        return rows;
    }
    ScopedDataDirectory *dir = nullptr;
};

void TestSymbolLoad::init()
{
    // Made before the test builds its window, because paths such as the log's are read while the
    // window lives. If the check below fails, QtTest skips the test function.
    dir = new ScopedDataDirectory;
    QVERIFY(dir->isValid());
}

void TestSymbolLoad::cleanup()
{
    delete dir;
    dir = nullptr;
}

void TestSymbolLoad::loadShowsTreeAndCount()
{
    MainWindow w;
    w.show();
    MessageBoxCatcher boxes;
    const QString file = fixture("fixture_symbols.elf");
    w.loadSymbolFile(file);
    QCOMPARE(boxes.texts, QStringList());

    const int count = w.symbolLoader()->variableCount();
    QVERIFY(count > 20);
    // The label repeats the path exactly as it was passed in, followed by the count, so the same
    // string from fixture() must be used on both sides.
    QCOMPARE(status(w), file + QStringLiteral(" 可监视变量%1个。").arg(count));

    auto *tree = w.findChild<QTreeView *>(QStringLiteral("treeView"));
    QStandardItemModel *m = model(w);
    // One top-level row per source file; the variables hang below as children.
    QCOMPARE(m->rowCount(), w.symbolLoader()->sourceFiles().size());
    QVERIFY(m->rowCount() >= 6);
    int variables = 0;
    for (int row = 0; row < m->rowCount(); ++row) {
        QVERIFY(tree->isFirstColumnSpanned(row, QModelIndex()));
        QVERIFY(m->item(row, 0)->text().endsWith(QStringLiteral(".c:")));
        // Adds up direct children only. Members of a structure lie deeper and must not count as
        // variables, or the sum would exceed the loader's count.
        variables += m->item(row, 0)->rowCount();
    }
    QCOMPARE(variables, count);

    // The dialogue went through the log; the busy dialog is gone.
    const QString text = log();
    QVERIFY(text.contains(QStringLiteral("###SEND: -symbol-info-variables###\r\n")));
    QVERIFY(text.contains(QStringLiteral("###SEND: quit###\r\n")));
    QVERIFY(!busyDialogShown(w));
}

void TestSymbolLoad::rejectedFileWarnsAndKeepsTree_data()
{
    // The column has three uses: the bytes to write into the bad file, the marker "<dir>" for a
    // folder in its place, or, when a debugger is given, the start of the file name that tells the
    // script how to answer.
    QTest::addColumn<QString>("content"); // empty: the file does not exist
    QTest::addColumn<QString>("debugger"); // empty: the real one
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("not an ELF file")
        << QStringLiteral("just some text\n") << QString()
        << QStringLiteral("file format not recognized") << QStringLiteral("Symbol file rejected: ");
    QTest::newRow("missing file") << QString() << QString()
                                  << QStringLiteral("No such file or directory")
                                  << QStringLiteral("Symbol file rejected: ");
    QTest::newRow("directory") << QStringLiteral("<dir>") << QString()
                               << QStringLiteral("is a directory")
                               << QStringLiteral("Symbol file rejected: ");
    // Regression: an error answer to the listing, or a debugger that ended during it, loaded
    // as "0 watchable variables" in place of the working tree.
    const QString fake = QStringLiteral(TENLARIX_SOURCE_DIR "/tests/symbols/fakegdb.sh");
    QTest::newRow("listing answered with an error")
        << QStringLiteral("listing-error") << fake
        << QStringLiteral("Dwarf Error: wrong version in compilation unit header")
        << QStringLiteral("Symbol file load failed: ");
    QTest::newRow("debugger ends during the listing")
        << QStringLiteral("listing-ends") << fake << QStringLiteral("exit code 3")
        << QStringLiteral("Symbol file load failed: ");
    QTest::newRow("debugger silent during the listing")
        << QStringLiteral("listing-silent") << fake << QStringLiteral("no answer")
        << QStringLiteral("Symbol file load failed: ");
}

void TestSymbolLoad::rejectedFileWarnsAndKeepsTree()
{
    QFETCH(QString, content);
    QFETCH(QString, debugger);
    QFETCH(QString, reason);
    QFETCH(QString, logLine);
    MainWindow w;
    w.show();
    MessageBoxCatcher boxes;
    w.loadSymbolFile(fixture("fixture_symbols.elf"));
    const QString statusBefore = status(w);
    const QStringList treeBefore = treeText(w);
    QVERIFY(model(w)->rowCount() > 0);

    // The space and the non-ASCII letters are deliberate: the path has to come through the
    // debugger, the warning and the log unchanged.
    QString bad = dir->filePath(QStringLiteral("bad file 程序.elf"));
    if (content == QLatin1String("<dir>")) {
        QVERIFY(QDir().mkpath(bad));
    } else if (!debugger.isEmpty()) {
        // The stand-in debugger answers as the file's name says.
        bad = dir->filePath(content + QStringLiteral(" 程序.elf"));
        // Set after the working fixture was loaded with the real debugger, so that just the second
        // load meets the script. No file is created for these rows; the name alone matters.
        w.symbolLoader()->setDebuggerProgram(debugger);
        // The row with the silent debugger ends by running into this limit, so it is kept short.
        w.symbolLoader()->setSilenceLimit(500);
    } else if (!content.isEmpty()) {
        // The file object ends with this block, which closes the file and flushes the bytes before
        // the load reads them.
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content.toUtf8());
    }
    w.loadSymbolFile(bad);
    // Waits with the event loop running, so a box that opens only after loadSymbolFile has
    // returned is counted too.
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Warning: ")),
             qPrintable(boxes.texts.first()));
    // The box shows the path with the platform's separators, while the log line checked below
    // keeps the form that was passed in.
    QVERIFY2(boxes.texts.first().contains(QDir::toNativeSeparators(bad)),
             qPrintable(boxes.texts.first()));
    QVERIFY2(boxes.texts.first().contains(reason), qPrintable(boxes.texts.first()));
    // Regression: a file that did not load cleared the tree of the one that was working.
    QCOMPARE(treeText(w), treeBefore);
    QCOMPARE(status(w), statusBefore);
    QVERIFY(log().contains(logLine + bad));
    QVERIFY(!busyDialogShown(w));
}

void TestSymbolLoad::missingDebuggerWarns()
{
    MainWindow w;
    w.show();
    MessageBoxCatcher boxes;
    // A path inside the fresh data directory, so no installed debugger can be found under it.
    w.symbolLoader()->setDebuggerProgram(dir->filePath(QStringLiteral("no-such-gdb")));
    w.symbolLoader()->setSilenceLimit(200);
    w.loadSymbolFile(fixture("fixture_symbols.elf"));
    // Regression: only the generic text was shown; the box and the log now name what was
    // looked for and how to install it.
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Warning: 解析程序文件发生异常\n\n")),
             qPrintable(boxes.texts.first()));
    QVERIFY(boxes.texts.first().contains(QStringLiteral("no-such-gdb")));
    QVERIFY(boxes.texts.first().contains(SymbolLoader::debuggerInstallHint()));
    // No fixture was loaded before in this window, so the tree to keep is an empty one.
    QCOMPARE(model(w)->rowCount(), 0);
    QVERIFY(log().contains(QStringLiteral("gdb Error\r\n")));
    QVERIFY(log().contains(SymbolLoader::debuggerInstallHint() + QStringLiteral("\r\n")));
}

void TestSymbolLoad::fileWithoutDebugInformationWarns()
{
    // Regression: a file built without -g loaded as "0 watchable variables" without a word.
    MainWindow w;
    w.show();
    MessageBoxCatcher boxes;
    // A good load comes first: without it, an unchanged tree and an emptied tree would look the
    // same.
    w.loadSymbolFile(fixture("fixture_symbols.elf"));
    const QStringList treeBefore = treeText(w);
    const QString statusBefore = status(w);
    const QString file = fixture("fixture_nodebug.elf");
    w.loadSymbolFile(file);
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Warning: 程序文件不含调试信息")),
             qPrintable(boxes.texts.first()));
    QVERIFY(boxes.texts.first().contains(QStringLiteral("-g")));
    QVERIFY(boxes.texts.first().contains(file));
    QCOMPARE(treeText(w), treeBefore);
    QCOMPARE(status(w), statusBefore);
    QVERIFY(log().contains(QStringLiteral("Symbol file has no debug information: ") + file +
                           QStringLiteral(": build it with -g\r\n")));
}

void TestSymbolLoad::fileDialogStartsInLastFolder()
{
    // Regression: the dialog always started at "Computer", nothing was remembered.
    const QString file = fixture("fixture_symbols.elf");
    const QString folder = QFileInfo(file).absolutePath();
    {
        // The window lives in its own block, so it is destroyed before the settings file is read
        // and before the second window starts from it.
        MainWindow w;
        w.show();
        QCOMPARE(w.lastSymbolFolder(), QString());
        w.loadSymbolFile(file);
        QCOMPARE(w.lastSymbolFolder(), folder);
    }
    QFile ini(settingsFilePath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(ini.readAll()).contains(QStringLiteral("SymbolFolder=")));

    // A new window (a new start) opens its dialog there.
    MainWindow again;
    again.show();
    QString shown;
    // Scheduled before the click, because click() does not return while the modal dialog is open.
    // If no dialog is found, shown stays empty and the comparison at the end fails.
    QTimer::singleShot(200, &again, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown = dialog->directory().absolutePath();
        dialog->reject();
    });
    again.findChild<QPushButton *>(QStringLiteral("pushButtonSelectAXF"))->click();
    QCOMPARE(shown, folder);
}

void TestSymbolLoad::debuggerKilledMidLoadKeepsWindowUsable()
{
    MainWindow w;
    w.show();
    MessageBoxCatcher boxes;
    SymbolLoader *loader = w.symbolLoader();
    // A different fixture from the one killed below, so that rows of the interrupted load would
    // stand out in the tree.
    w.loadSymbolFile(fixture("fixture_many.elf"));
    const QStringList treeBefore = treeText(w);
    const QString statusBefore = status(w);
    int analysed = 0;
    // Connected after the first load, so the counter sees only the second one.
    connect(loader, &SymbolLoader::loadingTextChanged, this, [&](const QString &text) {
        // Texts of other kinds do not count, and the test for exactly 5 kills the debugger once:
        // the fifth variable triggers it, a sixth would not.
        if (text.startsWith(QStringLiteral("analysing variable ")) && ++analysed == 5)
            loader->killDebugger();
    });
    w.loadSymbolFile(fixture("fixture_symbols.elf"));
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts.first().startsWith(QStringLiteral("Warning: ")));
    // Half a tree is no load (it used to replace the working tree, marked "incomplete"): the
    // tree and label of the file that loaded stay.
    QCOMPARE(treeText(w), treeBefore);
    QCOMPARE(status(w), statusBefore);
    QVERIFY(!busyDialogShown(w));

    // The window goes on: a new load of the same file succeeds.
    disconnect(loader, &SymbolLoader::loadingTextChanged, this, nullptr);
    w.loadSymbolFile(fixture("fixture_symbols.elf"));
    // Still the one box of the killed load; the repeated load added none.
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(status(w).startsWith(fixture("fixture_symbols.elf")));
    // The ending of the label that gives a variable count, as opposed to the one of a cancelled
    // load.
    QVERIFY(status(w).endsWith(QStringLiteral("个。")));
}

void TestSymbolLoad::cancelledFileDialogChangesNothing_data()
{
    // Object name of the control that opens the dialog: a push button in one row, a menu action in
    // the other.
    QTest::addColumn<QString>("trigger");
    QTest::newRow("button") << QStringLiteral("pushButtonSelectAXF");
    QTest::newRow("menu") << QStringLiteral("action_AXF_ELF");
}

void TestSymbolLoad::cancelledFileDialogChangesNothing()
{
    QFETCH(QString, trigger);
    MainWindow w;
    w.show();
    w.loadSymbolFile(fixture("fixture_symbols.elf"));
    const QString statusBefore = status(w);
    const int rowsBefore = model(w)->rowCount();

    QString filters;
    // Must be armed before the control is used, since the dialog's own event loop runs inside that
    // call.
    QTimer::singleShot(200, &w, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        filters = dialog->nameFilters().join(QLatin1Char(';'));
        dialog->reject();
    });
    // The name is tried as a button first; "action_AXF_ELF" finds none and falls through to the
    // action.
    if (auto *button = w.findChild<QPushButton *>(trigger))
        button->click();
    else
        w.findChild<QAction *>(trigger)->trigger();
    // Also proves that the dialog was really seen: otherwise filters would still be empty.
    QCOMPARE(filters, QStringLiteral("Program File(*.elf *.axf)"));
    QCOMPARE(status(w), statusBefore);
    QCOMPARE(model(w)->rowCount(), rowsBefore);
}

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(TestSymbolLoad)
#include "tst_symbolload.moc"
