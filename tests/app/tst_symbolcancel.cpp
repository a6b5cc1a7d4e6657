// The busy dialog of a symbol load: its Cancel button, the window staying usable meanwhile,
// and the choice between the fast and the exact load in the settings file.
#include "mainwindow.h"
#include "platform.h"
#include "scopeddatadirectory.h"
#include "symbols/gdbthread.h"
#include "symbols/symbolloader.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <functional>

class TestSymbolCancel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cancelEndsDebuggerAndEmptiesTree_data();
    void cancelEndsDebuggerAndEmptiesTree();
    void menusOpenDuringLoad_data();
    void menusOpenDuringLoad();
    void settingChoosesExactLoad();
    void barCountsAnalysedVariables_data();
    void barCountsAnalysedVariables();

private:
    static QString fixture(const char *name)
    {
        return QStringLiteral(TENLARIX_FIRMWARE_DIR "/") + QLatin1String(name);
    }
    static QStandardItemModel *model(MainWindow &w)
    {
        return qobject_cast<QStandardItemModel *>(
            w.findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    }
    static QString status(MainWindow &w)
    {
        return w.findChild<QLabel *>(QStringLiteral("labelStatus"))->text();
    }
    static QProgressDialog *busyDialog(MainWindow &w)
    {
        for (QProgressDialog *dialog : w.findChildren<QProgressDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    static void setExactLoad(bool exact)
    {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("config/ExactSymbolLoad"), exact);
    }
    ScopedDataDirectory *dir = nullptr;
};

void TestSymbolCancel::init()
{
    dir = new ScopedDataDirectory;
    QVERIFY(dir->isValid());
}

void TestSymbolCancel::cleanup()
{
    delete dir;
    dir = nullptr;
}

void TestSymbolCancel::cancelEndsDebuggerAndEmptiesTree_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("exact") << true;
    QTest::newRow("fast") << false;
}

void TestSymbolCancel::cancelEndsDebuggerAndEmptiesTree()
{
    QFETCH(bool, exact);
    MainWindow w;
    w.show();
    // A tree from an earlier load, which the cancelled one must not leave behind.
    w.loadSymbolFile(fixture("fixture_symbols.elf"));
    QVERIFY(model(w)->rowCount() > 0);

    // The newlib-heavy program, cancelled at the start of its analysis (through the
    // one-question-per-row dialogue, in the middle of a long load).
    setExactLoad(exact);
    SymbolLoader *loader = w.symbolLoader();
    bool clicked = false;
    bool wasRunning = false;
    QStringList boxes;
    connect(loader, &SymbolLoader::loadingTextChanged, this, [&](const QString &text) {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box)
            boxes << box->text();
        if (clicked || !text.startsWith(QStringLiteral("analysing variable ")))
            return;
        QProgressDialog *dialog = busyDialog(w);
        QVERIFY(dialog);
        auto *cancel = dialog->findChild<QPushButton *>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        wasRunning = loader->session().thread() && loader->session().thread()->isRunning();
        clicked = true;
        cancel->click();
    });
    const QString file = fixture("fixture_newlib.elf");
    w.loadSymbolFile(file);
    QVERIFY(clicked);
    QVERIFY(wasRunning);

    QCOMPARE(loader->outcome(), SymbolLoader::Outcome::Cancelled);
    QCOMPARE(model(w)->rowCount(), 0);
    QCOMPARE(loader->variableCount(), 0);
    QCOMPARE(status(w), file + QStringLiteral(" 加载已取消。"));
    QCOMPARE(boxes, QStringList());
    QVERIFY(!busyDialog(w));
    // Our own debugger is over; the load ended with it, long before all its rows were asked.
    QVERIFY(loader->session().debuggerEnded());
    QVERIFY(!loader->session().thread() || !loader->session().thread()->isRunning());
    QVERIFY(loader->commandCount() < 1000);
    QFile log(logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("Symbol file load cancelled"));

    // The next load works as usual.
    setExactLoad(false);
    w.loadSymbolFile(fixture("fixture_symbols.elf"));
    QCOMPARE(loader->outcome(), SymbolLoader::Outcome::Ok);
    QVERIFY(model(w)->rowCount() > 0);
}

void TestSymbolCancel::menusOpenDuringLoad_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("fast") << false;
    QTest::newRow("exact") << true;
}

void TestSymbolCancel::menusOpenDuringLoad()
{
    QFETCH(bool, exact);
    setExactLoad(exact);
    MainWindow w;
    w.show();
    SymbolLoader *loader = w.symbolLoader();
    bool tried = false;
    bool modal = true;
    bool menuShown = false;
    connect(loader, &SymbolLoader::loadingTextChanged, this, [&](const QString &text) {
        if (tried || !text.startsWith(QStringLiteral("analysing variable ")))
            return;
        tried = true;
        // Nothing modal keeps the user from the window: a menu of its menu bar opens.
        modal = QApplication::activeModalWidget() != nullptr;
        auto *menu = w.findChild<QMenu *>(QStringLiteral("menu0"));
        QVERIFY(menu);
        menu->popup(w.mapToGlobal(QPoint(10, 10)));
        menuShown = menu->isVisible();
        menu->close();
    });
    w.loadSymbolFile(fixture("fixture_decls.elf"));
    QVERIFY(tried);
    QVERIFY(!modal);
    QVERIFY(menuShown);
    QCOMPARE(loader->outcome(), SymbolLoader::Outcome::Ok);
}

void TestSymbolCancel::settingChoosesExactLoad()
{
    MainWindow w;
    QVERIFY(!w.exactSymbolLoad()); // fast by default
    w.loadSymbolFile(fixture("fixture_many.elf"));
    const int fastCommands = w.symbolLoader()->commandCount();
    QVERIFY(!w.symbolLoader()->exactLoad());

    setExactLoad(true);
    QVERIFY(w.exactSymbolLoad());
    w.loadSymbolFile(fixture("fixture_many.elf"));
    QVERIFY(w.symbolLoader()->exactLoad());
    // The array of 100 structures costs the exact load several questions per row.
    QVERIFY2(
        w.symbolLoader()->commandCount() > 3 * fastCommands,
        qPrintable(
            QStringLiteral("%1 vs %2").arg(w.symbolLoader()->commandCount()).arg(fastCommands)));
}

void TestSymbolCancel::barCountsAnalysedVariables_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("exact") << true;
    QTest::newRow("fast") << false;
}

// The busy dialog only turned while a load ran: its bar now counts the analysed variables, up
// to all of them, and a full bar does not close it before the load ends.
void TestSymbolCancel::barCountsAnalysedVariables()
{
    QFETCH(bool, exact);
    setExactLoad(exact);
    MainWindow w;
    w.show();
    SymbolLoader *loader = w.symbolLoader();
    QList<int> values;
    QList<int> rowCounts;
    int maximum = -1;
    bool openAfterLast = false;
    connect(loader, &SymbolLoader::loadingProgress, this, [&](int analysed, int total, int rows) {
        QProgressDialog *dialog = busyDialog(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->value(), analysed);
        maximum = dialog->maximum();
        QCOMPARE(maximum, total);
        values << analysed;
        rowCounts << rows;
        // The bar's text tells the rows of the variables analysed so far.
        auto *bar = dialog->findChild<QProgressBar *>();
        QVERIFY(bar);
        QVERIFY2(bar->text().startsWith(QStringLiteral("已分析%1行 ").arg(rows)),
                 qPrintable(bar->text()));
    });
    connect(loader, &SymbolLoader::loadingTextChanged, this, [&](const QString &text) {
        if (text == QLatin1String("reading complete."))
            openAfterLast = busyDialog(w) != nullptr;
    });
    w.loadSymbolFile(fixture("fixture_symbols.elf"));
    QCOMPARE(loader->outcome(), SymbolLoader::Outcome::Ok);
    QVERIFY(loader->variableCount() > 10);
    QCOMPARE(maximum, loader->variableCount());
    QVERIFY(values.size() > 2);
    QCOMPARE(values.first(), 0);
    QCOMPARE(values.last(), loader->variableCount());
    QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
    // The rows grow with the variables, up to every row of the tree under the file rows.
    QVERIFY(std::is_sorted(rowCounts.cbegin(), rowCounts.cend()));
    QCOMPARE(rowCounts.first(), 0);
    int treeRows = 0;
    const QAbstractItemModel *model = w.findChild<QTreeView *>()->model();
    std::function<void(const QModelIndex &)> count = [&](const QModelIndex &parent) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            ++treeRows;
            count(model->index(r, 0, parent));
        }
    };
    for (int f = 0; f < model->rowCount(); ++f)
        count(model->index(f, 0));
    QCOMPARE(rowCounts.last(), treeRows);
    QVERIFY(treeRows > loader->variableCount());
    QVERIFY(openAfterLast);
    QVERIFY(!busyDialog(w));
}

QTEST_MAIN(TestSymbolCancel)
#include "tst_symbolcancel.moc"
