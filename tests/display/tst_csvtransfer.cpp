/*
 * Runs CSV exports and imports through CsvTransfer and MainWindow, with hooks answering the
 * dialogs so that nobody has to sit at the screen. A typical test fills a channel table, sets the
 * paths the file dialogs will return, starts a transfer and then compares its result, the recorded
 * messages, the table and the bytes on disk. The fixture's lists and paths and the global
 * channelTable() are shared by the tests, so init() resets them before each run. Disk trouble
 * comes from a save file with a byte limit, a small tmpfs or a folder without write permission.
 */
#include "../app/scopeddatadirectory.h"
#include "csvfixture.h"
#include "display/csvtransfer.h"
#include "display/csvwriter.h"
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "plotgraphs.h"

#include <qcustomplot.h>

#include <unistd.h>

namespace {

// One message box as the message hook received it; tests compare these in the order shown.
struct Message
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// A save file whose writes fail once limit bytes have gone through, as on a full disk.
class FullDiskSaveFile : public QSaveFile
{
public:
    FullDiskSaveFile(const QString &path, qint64 limit)
        : QSaveFile(path)
        , m_limit(limit)
    {
    }

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        // The block is refused whole, before any of it reaches the base class, and a block ending
        // exactly on the limit still passes. With a limit of 300000 and 299000 bytes written, 1000
        // more are accepted and 1001 are not.
        if (m_written + length > m_limit) {
            // This text is what the export's message must quote as its reason, so
            // writeErrorKeepsEarlierFile() depends on the wording.
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_written += length;
        return QSaveFile::writeData(data, length);
    }

private:
    qint64 m_limit;
    // Counts accepted bytes; a refused block does not add to it.
    qint64 m_written = 0;
};

// A file that cannot be opened yields the word "missing" instead of an empty array, so a
// comparison can tell it from a file that exists but is empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
}

// Replaces what the file held. The local QFile closes on return, so the bytes can be read through
// another handle as soon as the caller goes on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether a progress dialog of window is on screen.
bool progressShown(const QWidget &window)
{
    for (const QProgressDialog *dialog : window.findChildren<QProgressDialog *>()) {
        // Existing is not enough: a QProgressDialog stays hidden until its minimum duration has
        // passed.
        if (dialog->isVisible())
            return true;
    }
    return false;
}

const QByteArray byteOrderMark = "\xef\xbb\xbf";

// A small file system mounted for one test (needs root); unmounted when it goes.
class ScopedTmpfs
{
public:
    // The options go to mount's -o. Callers have to ask mounted() before relying on them, because
    // without root or after a failed mount the path is just an ordinary temporary folder.
    explicit ScopedTmpfs(const QString &options)
    {
        // The user check comes first and short-circuits, so mount is not even started for an
        // ordinary user.
        m_mounted = ::geteuid() == 0 &&
            QProcess::execute("mount", {"-t", "tmpfs", "-o", options, "tmpfs", m_dir.path()}) == 0;
    }
    ~ScopedTmpfs()
    {
        // Runs before the member m_dir is destroyed. QTemporaryDir then removes the folder, which
        // would fail while something is still mounted on it.
        if (m_mounted)
            QProcess::execute("umount", {m_dir.path()});
    }
    bool remount(const QString &options)
    {
        // Changes the options of the live mount and keeps its files, so a test can write a file
        // first and then pass "ro" to freeze it.
        return QProcess::execute("mount", {"-o", "remount," + options, m_dir.path()}) == 0;
    }
    bool mounted() const { return m_mounted; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace

class TestCsvTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusals_data();
    void refusals();
    void exportAndImportThroughTheMenu();
    void importMessages();
    void cancelledImportKeepsCapture();
    void cancelledExportLeavesNoFile();
    void writeErrorKeepsEarlierFile();
    void unwritableFolderKeepsEarlierFile();
    void fullFileSystemKeepsEarlierFile();
    void progressClosesBeforeMessage();
    void dialogsOpenInLastCsvFolder();
    void refusedImportKeepsCapture_data();
    void refusedImportKeepsCapture();
    void importTellsWhatItPassedOver();

private:
    void answerDialogs(CsvTransfer *csv);
    void fillSmallCapture();
    QStringList filesIn(const QString &folder) const;

    // Created by init() and deleted by cleanup(), so each data row of a test also starts with a
    // fresh directory.
    ScopedDataDirectory *dir = nullptr;
    QList<Message> messages;
    QString savePath; // the save dialog's answer
    QString openPath; // the open dialog's answer
    // Counts save and open dialogs together; zero proves that a refusal came before any file was
    // asked for.
    int dialogsShown = 0;
    QStringList proposedPaths; // what the save dialogs were opened on
    QStringList openFolders; // where the open dialogs were opened
};

// QtTest calls this before each test function and again for each row of its data.
void TestCsvTransfer::init()
{
    dir = new ScopedDataDirectory;
    QVERIFY(dir->isValid());
    messages.clear();
    savePath.clear();
    openPath.clear();
    dialogsShown = 0;
    proposedPaths.clear();
    openFolders.clear();
    // The table is global to the process, so channels or samples from an earlier test would
    // otherwise show up in the next one.
    channelTable().channels.clear();
    channelTable().store.clear();
}

// The windows and CsvTransfer objects are locals of the test functions, so they are already gone
// when the directory is deleted here.
void TestCsvTransfer::cleanup()
{
    channelTable().channels.clear();
    channelTable().store.clear();
    delete dir;
    dir = nullptr;
}

// Replaces the message box and both file dialogs of csv. The hooks read savePath and openPath at
// the moment a dialog is asked for, so a test may set or change the paths after this call.
void TestCsvTransfer::answerDialogs(CsvTransfer *csv)
{
    csv->hooks.message = [this](QMessageBox::Icon icon, const QString &title, const QString &text) {
        messages << Message {icon, title, text};
    };
    csv->hooks.saveFileName = [this](const QString &proposed) {
        ++dialogsShown;
        proposedPaths << proposed;
        // The proposed name is "Tenlarix_" and the local date and time, with the extension the
        // import dialog lists (it was once proposed without one).
        if (!QRegularExpression("^Tenlarix_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.csv$")
                 .match(QFileInfo(proposed).fileName())
                 .hasMatch())
            return QString();
        return savePath;
    };
    csv->hooks.openFileName = [this](const QString &folder) {
        ++dialogsShown;
        openFolders << folder;
        return openPath;
    };
}

void TestCsvTransfer::fillSmallCapture()
{
    // Each row is a time stamp followed by one value per channel, so two channels need three
    // numbers. Values are passed as raw 64-bit patterns: quint64(-2) in the TYPE_INT column reads
    // back as -2.
    fillTable(channelTable(), {"a", "b.c"}, {TYPE_UINT16, TYPE_INT},
              {{100, 10, quint64(-2)}, {101, 11, 3}, {102, 12, 4}});
}

QStringList TestCsvTransfer::filesIn(const QString &folder) const
{
    // Hidden files are listed as well, so a leftover temporary file with a leading dot would be
    // noticed. Subfolders are not listed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// The expected texts say, in this order, to stop the acquisition first (twice), to acquire data
// first, and that there is no data to export.
void TestCsvTransfer::refusals_data()
{
    QTest::addColumn<bool>("exporting");
    QTest::addColumn<bool>("probeOpen");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    // The rows with an open probe have a channel and three samples, so the probe is the one reason
    // left to refuse.
    QTest::newRow("export while the probe is open")
        << true << true << 1 << 3 << int(QMessageBox::Information) << "请先停止数据采集";
    QTest::newRow("import while the probe is open")
        << false << true << 1 << 3 << int(QMessageBox::Information) << "请先停止数据采集";
    QTest::newRow("export without channels")
        << true << false << 0 << 0 << int(QMessageBox::Warning) << "请先采集数据";
    // One channel gets this row past the check for channels, so the missing samples decide.
    QTest::newRow("export without samples")
        << true << false << 1 << 0 << int(QMessageBox::Warning) << "没有需要导出的数据";
}

// Each refusal shows its box and asks for no file.
void TestCsvTransfer::refusals()
{
    QFETCH(bool, exporting);
    QFETCH(bool, probeOpen);
    QFETCH(int, channels);
    QFETCH(int, samples);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QVector<QVector<quint64>> rows;
    // A row is a time stamp and one value, which fits the single channel of the rows that have
    // samples: 3 samples give {0,0}, {1,1}, {2,2}.
    for (int r = 0; r < samples; ++r)
        rows << QVector<quint64> {quint64(r), quint64(r)};
    ChannelTable table;
    QStringList names;
    for (int c = 0; c < channels; ++c)
        names << QStringLiteral("x%1").arg(c);
    fillTable(table, names, QVector<ValueType>(channels, TYPE_INT), rows);

    QWidget window;
    CsvTransfer csv(&window);
    answerDialogs(&csv);
    // Both dialogs get a usable path, so an export that wrongly went ahead would leave a file for
    // the last check to find.
    savePath = dir->filePath("refused.csv");
    openPath = savePath;
    if (exporting)
        QCOMPARE(csv.exportData(table, probeOpen, true), CsvTransfer::Result::Refused);
    else
        QVERIFY(csv.askImportPath(probeOpen).isEmpty());
    QCOMPARE(messages.size(), 1);
    QCOMPARE(int(messages.at(0).icon), icon);
    // The refusals use a capital W; the boxes that report a finished or failed transfer have
    // "warning" in lower case, and the comparison is case-sensitive.
    QCOMPARE(messages.at(0).title, QStringLiteral("Warning"));
    QCOMPARE(messages.at(0).text, text);
    QCOMPARE(dialogsShown, 0);
    QVERIFY(!QFile::exists(savePath));
}

// The menu actions write the capture and read it back into the channel table, with their
// messages and the status text.
void TestCsvTransfer::exportAndImportThroughTheMenu()
{
    MainWindow w;
    answerDialogs(w.csvTransfer());
    fillSmallCapture();
    savePath = dir->filePath("capture.csv");
    w.findChild<QAction *>("action_ExportData")->trigger();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).title, QStringLiteral("warning"));
    QCOMPARE(messages.at(0).text, QStringLiteral("<p style='line-height:30px'>Save success!</p>"));
    // UTF-8 with a byte-order mark, for spreadsheets.
    QCOMPARE(fileBytes(savePath),
             byteOrderMark +
                 "a|TYPE_UINT16,b.c|TYPE_INT\r\n100,0x000A,-2\r\n101,0x000B,3\r\n102,0x000C,4");
    // The filter leaves out other files kept in the data directory, but a temporary name that
    // contains ".csv" would still be caught.
    QCOMPARE(filesIn(dir->path()).filter(".csv"), QStringList {"capture.csv"});

    QVERIFY(writeFile(dir->filePath("other.csv"), "n|TYPE_DOUBLE\r\n7,0.5\r\n8,1.25"));
    openPath = dir->filePath("other.csv");
    w.findChild<QAction *>("action_ImportData")->trigger();
    // Still the one message from the export: a successful import shows no box and reports through
    // the status text.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(channelTexts(channelTable().channels), QStringList {"n|TYPE_DOUBLE"});
    QVERIFY(channelTable().channels.at(0).valueItem == nullptr);
    // recordTexts() prints TYPE_DOUBLE with twelve decimals, so 0.5 reads 0.500000000000.
    QCOMPARE(recordTexts(channelTable().store),
             (QStringList {"7,0.500000000000", "8,1.250000000000"}));
    QCOMPARE(w.findChild<QLabel *>("labelStatus")->text(), "Open File " + openPath);
    // The graphs are the file's channels, drawing its whole capture.
    auto *plot = w.findChild<QCustomPlot *>("widgetPlot");
    QCOMPARE(plot->plottableCount(), 1);
    QCOMPARE(channelGraph(plot, 0)->name(), QStringLiteral("n"));
    QCOMPARE(channelGraph(plot, 0)->sampleCount(), qint64(2));
    QCOMPARE(graphValues(channelGraph(plot, 0)).at(1), 1.25);

    // The start-up opening of a file named on the command line takes the same way.
    w.openFile(savePath);
    // This is the file exported above, so the round trip has to drop the byte-order mark from the
    // first channel name and turn 0x000A back into 10.
    QCOMPARE(channelTexts(channelTable().channels),
             (QStringList {"a|TYPE_UINT16", "b.c|TYPE_INT"}));
    QCOMPARE(recordTexts(channelTable().store),
             (QStringList {"100,10,-2", "101,11,3", "102,12,4"}));
    QCOMPARE(plot->plottableCount(), 2);
    QCOMPARE(channelGraph(plot, 1)->name(), QStringLiteral("b.c"));
    QCOMPARE(channelGraph(plot, 1)->sampleCount(), qint64(3));

    // A header alone gives channels and graphs without samples.
    QVERIFY(writeFile(dir->filePath("header.csv"), "p|TYPE_CHAR,q|TYPE_SHORT,r|TYPE_FLOAT"));
    // The file ends right after the header, without even a line end. It still replaces the two
    // channels shown before, so the plot goes from two graphs to three.
    w.importCsvFile(dir->filePath("header.csv"));
    QCOMPARE(channelTable().channels.size(), 3);
    QCOMPARE(channelTable().sampleCount(0), qint64(0));
    QCOMPARE(plot->plottableCount(), 3);
    QCOMPARE(channelGraph(plot, 2)->sampleCount(), qint64(0));
}

// A file that cannot be opened and an empty file end the import with a warning naming them.
void TestCsvTransfer::importMessages()
{
    fillSmallCapture();
    QWidget window;
    CsvTransfer csv(&window);
    answerDialogs(&csv);
    const QString missing = dir->filePath("missing.csv");
    QCOMPARE(csv.importFile(missing, channelTable(), false), CsvTransfer::Result::Failed);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(int(messages.at(0).icon), int(QMessageBox::Warning));
    QCOMPARE(messages.at(0).title, QStringLiteral("warning"));
    QVERIFY2(messages.at(0).text.startsWith("<p style='line-height:30px'>Can not open file " +
                                            missing + "</p><p>"),
             qPrintable(messages.at(0).text));
    // The fixed text before the reason takes 28 + 18 + 7 = 53 characters and the closing tag 4
    // more, 57 in all. A length beyond 60 plus the path therefore leaves at least four characters
    // for the reason.
    QVERIFY(messages.at(0).text.size() > missing.size() + 60); // the reason follows

    const QString empty = dir->filePath("empty.csv");
    // The explicit length is needed because a QByteArray made from a plain literal stops at the
    // first zero byte. The file is thus two bytes long and still has to be reported as empty.
    QVERIFY(writeFile(empty, QByteArray("\0\0", 2)));
    QCOMPARE(csv.importFile(empty, channelTable(), false), CsvTransfer::Result::Failed);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(1).text, "<p style='line-height:30px'>" + empty + " 是空文件</p>");
    QCOMPARE(recordTexts(channelTable().store).size(), 3); // nothing changed
}

// A cancelled import keeps the capture shown before: channels and samples alike.
void TestCsvTransfer::cancelledImportKeepsCapture()
{
    ChannelTable source;
    QVector<QVector<quint64>> rows;
    // Enough rows that the import is still under way when the progress hook is asked. The largest
    // value, 599999 * 7 = 4199993, fits TYPE_UINT32.
    for (quint64 r = 0; r < 600000; ++r)
        rows << QVector<quint64> {r, r * 7};
    fillTable(source, {"big"}, {TYPE_UINT32}, rows);
    const QString path = dir->filePath("big.csv");
    // Handed over unopened; the writer opens it and puts the finished file in place.
    QSaveFile file(path);
    QCOMPARE(CsvWriter::exportCapture(file, source.channels, source.store, false).status,
             CsvWriter::Outcome::Ok);

    fillSmallCapture();
    // Taken before the import, so the check at the end compares the samples themselves and not
    // just their number.
    const QStringList before = recordTexts(channelTable().store);
    QWidget window;
    CsvTransfer csv(&window);
    answerDialogs(&csv);
    int steps = 0;
    csv.hooks.progress = [&steps](qint64 done, qint64 total) {
        ++steps;
        // Returning false cancels. With a total of 1000, a step at 499 goes on and one at 500
        // stops, so part of the file has been read by then and none of it may show in the table.
        return done < total / 2;
    };
    QCOMPARE(csv.importFile(path, channelTable(), false), CsvTransfer::Result::Cancelled);
    // Without a single call of the hook the cancelling would not have been tested.
    QVERIFY(steps >= 1);
    QVERIFY(messages.isEmpty());
    QCOMPARE(channelTexts(channelTable().channels),
             (QStringList {"a|TYPE_UINT16", "b.c|TYPE_INT"}));
    QCOMPARE(recordTexts(channelTable().store), before);
}

// A cancelled export leaves neither the target nor a temporary file.
void TestCsvTransfer::cancelledExportLeavesNoFile()
{
    QVector<QVector<quint64>> rows;
    for (quint64 r = 0; r < 50000; ++r)
        rows << QVector<quint64> {r, r, r};
    fillTable(channelTable(), {"a", "b"}, {TYPE_UINT16, TYPE_INT}, rows);
    QWidget window;
    CsvTransfer csv(&window);
    answerDialogs(&csv);
    // Lets the export begin and cancels at the first step that reports 10000 or more.
    csv.hooks.progress = [](qint64 done, qint64) { return done < 10000; };
    // A folder of its own: the settings file beside the log keeps the last folder.
    QTemporaryDir folder;
    savePath = folder.filePath("cancelled.csv");
    QCOMPARE(csv.exportData(channelTable(), false, true), CsvTransfer::Result::Cancelled);
    // The user asked for the cancel, so no box confirms it.
    QVERIFY(messages.isEmpty());
    QCOMPARE(filesIn(folder.path()), QStringList());
}

// A write error (a full disk, injected) leaves the earlier file as it was and says why.
void TestCsvTransfer::writeErrorKeepsEarlierFile()
{
    QVector<QVector<quint64>> rows;
    for (quint64 r = 0; r < 100000; ++r)
        rows << QVector<quint64> {r, r, r};
    fillTable(channelTable(), {"a", "b"}, {TYPE_UINT16, TYPE_INT}, rows);
    QWidget window;
    CsvTransfer csv(&window);
    answerDialogs(&csv);
    // The test keeps no pointer to the new object; it passes to the caller of the hook. Even the
    // shortest line, 0,0,0 with its \r\n, takes 7 bytes, so 100000 rows need at least 700000 and
    // must run into the limit.
    csv.hooks.saveFile = [](const QString &path) { return new FullDiskSaveFile(path, 300000); };
    QTemporaryDir folder;
    savePath = folder.filePath("earlier.csv");
    QVERIFY(writeFile(savePath, "x|TYPE_INT\r\n1,2"));
    const QStringList filesBefore = filesIn(folder.path());
    QCOMPARE(csv.exportData(channelTable(), false, true), CsvTransfer::Result::Failed);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(int(messages.at(0).icon), int(QMessageBox::Warning));
    QCOMPARE(messages.at(0).text,
             "<p style='line-height:30px'>Can not write file " + savePath +
                 "</p><p>No space left on device</p>");
    // QSaveFile writes to a temporary file and replaces the target on commit, so an export that is
    // never committed leaves the old bytes alone.
    QCOMPARE(fileBytes(savePath), QByteArray("x|TYPE_INT\r\n1,2"));
    QCOMPARE(filesIn(folder.path()), filesBefore);
}

// A folder that cannot be written (a read-only file system, or a folder without write
// permission) keeps the earlier file and the message gives the reason.
void TestCsvTransfer::unwritableFolderKeepsEarlierFile()
{
    fillSmallCapture();
    QWidget window;
    CsvTransfer csv(&window);
    answerDialogs(&csv);
    ScopedTmpfs tmpfs("size=1m");
    QTemporaryDir plain;
    // Permission bits do not stop root from writing, so root needs a read-only mount, while an
    // ordinary user, who cannot mount, gets a folder without write permission.
    const bool root = ::geteuid() == 0;
    if (root && !tmpfs.mounted())
        QSKIP("running as root without a file system to mount read-only");
    const QString folder = root ? tmpfs.path() : plain.path();
    savePath = folder + "/earlier.csv";
    // Has to happen while the folder can still be written.
    QVERIFY(writeFile(savePath, "x|TYPE_INT\r\n1,2"));
    // Without write permission on the folder no new file can be created in it, which is what
    // QSaveFile needs first. The execute bit stays so that files inside can still be reached.
    if (root)
        QVERIFY(tmpfs.remount("ro"));
    else
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    QCOMPARE(csv.exportData(channelTable(), false, true), CsvTransfer::Result::Failed);
    // Gives the permission back so that QTemporaryDir can delete the folder. For root the mount is
    // still read-only, so the call changes nothing and its result is ignored.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(messages.size(), 1);
    // The text says "open" where a full disk gives "write": here the export fails before the first
    // byte.
    QVERIFY2(messages.at(0).text.startsWith("<p style='line-height:30px'>Can not open file " +
                                            savePath + "</p><p>"),
             qPrintable(messages.at(0).text));
    QCOMPARE(fileBytes(savePath), QByteArray("x|TYPE_INT\r\n1,2"));
    QCOMPARE(filesIn(folder), QStringList {"earlier.csv"});
}

// A real full file system: the export fails with the system's reason, the earlier file stays
// and no temporary file is left behind.
void TestCsvTransfer::fullFileSystemKeepsEarlierFile()
{
    ScopedTmpfs tmpfs("size=64k");
    if (!tmpfs.mounted())
        QSKIP("mounting a small file system needs root");
    QVector<QVector<quint64>> rows;
    // At 7 bytes or more per line, 20000 rows need at least 140000 bytes, over twice the 65536 the
    // file system holds.
    for (quint64 r = 0; r < 20000; ++r)
        rows << QVector<quint64> {r, r, r};
    fillTable(channelTable(), {"a", "b"}, {TYPE_UINT16, TYPE_INT}, rows);
    QWidget window;
    CsvTransfer csv(&window);
    answerDialogs(&csv);
    savePath = tmpfs.filePath("earlier.csv");
    QVERIFY(writeFile(savePath, "x|TYPE_INT\r\n1,2"));
    QCOMPARE(csv.exportData(channelTable(), false, true), CsvTransfer::Result::Failed);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.at(0).text.startsWith("<p style='line-height:30px'>Can not write file " +
                                            savePath + "</p><p>"),
             qPrintable(messages.at(0).text));
    // The reason comes from the system here, so one word is checked instead of the whole sentence.
    QVERIFY2(messages.at(0).text.contains("space"), qPrintable(messages.at(0).text));
    QCOMPARE(fileBytes(savePath), QByteArray("x|TYPE_INT\r\n1,2"));
    QCOMPARE(filesIn(tmpfs.path()), QStringList {"earlier.csv"});
}

// Regression: after an export the progress dialog stayed at 100 % over the success box, whose
// OK did nothing until the progress dialog was cancelled.
void TestCsvTransfer::progressClosesBeforeMessage()
{
    QVector<QVector<quint64>> rows;
    for (quint64 r = 0; r < 20000; ++r)
        rows << QVector<quint64> {r, r, r};
    fillTable(channelTable(), {"a", "b"}, {TYPE_UINT16, TYPE_INT}, rows);
    QWidget window;
    CsvTransfer csv(&window);
    answerDialogs(&csv);
    savePath = dir->filePath("slow.csv");
    // The first step lasts beyond the dialog's delay, so the next one shows it.
    int steps = 0;
    bool shownWhileWorking = false;
    csv.hooks.progress = [&](qint64, qint64) {
        // The check below runs in this same call, so the dialog is normally first seen on the
        // second step; the export must be long enough to report more than one.
        if (steps++ == 0)
            QThread::msleep(1100);
        // Stays true once the dialog has been seen, whatever later steps find.
        shownWhileWorking = shownWhileWorking || progressShown(window);
        return true;
    };
    // Starts as true so that the test also fails if the message hook is never called.
    bool shownWithMessage = true;
    // Replaces the hook from answerDialogs(), so it has to be set after that call. Whether the
    // dialog is still visible is sampled while the box would be open; looking after exportData()
    // returns would be too late.
    csv.hooks.message = [&](QMessageBox::Icon, const QString &, const QString &text) {
        messages << Message {QMessageBox::Information, QString(), text};
        shownWithMessage = progressShown(window);
    };
    QCOMPARE(csv.exportData(channelTable(), false, true), CsvTransfer::Result::Done);
    QVERIFY(shownWhileWorking);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).text, QStringLiteral("<p style='line-height:30px'>Save success!</p>"));
    QVERIFY(!shownWithMessage);
}

// The save and open dialogs start in the folder of the last CSV file exported or imported,
// kept in the settings file; before the first, and once that folder is gone, in the default.
void TestCsvTransfer::dialogsOpenInLastCsvFolder()
{
    fillSmallCapture();
    QVERIFY(QDir(dir->path()).mkpath("exports") && QDir(dir->path()).mkpath("imports"));
    // Absolute paths, because the folders are compared as strings with what the dialogs were
    // opened on.
    const QString exports = QDir(dir->filePath("exports")).absolutePath();
    const QString imports = QDir(dir->filePath("imports")).absolutePath();
    {
        // The scope ends this CsvTransfer before the second one is made, so the later checks can
        // pass only if the folder was stored outside the object.
        QWidget window;
        CsvTransfer csv(&window);
        answerDialogs(&csv);
        savePath = exports + "/first.csv";
        QCOMPARE(csv.exportData(channelTable(), false, true), CsvTransfer::Result::Done);
        // With no folder remembered the proposal is a bare file name, for which QFileInfo gives
        // the path ".".
        QCOMPARE(QFileInfo(proposedPaths.at(0)).path(), QStringLiteral("."));
        // openPath is empty, so nothing is picked; the call serves to record the folder the dialog
        // was opened on.
        csv.askImportPath(false);
        QCOMPARE(openFolders, QStringList {exports});

        QVERIFY(writeFile(imports + "/other.csv", "n|TYPE_INT\r\n1,2"));
        QCOMPARE(csv.importFile(imports + "/other.csv", channelTable(), false),
                 CsvTransfer::Result::Done);
        savePath = exports + "/second.csv";
        QCOMPARE(csv.exportData(channelTable(), false, true), CsvTransfer::Result::Done);
        // The import came last, so its folder is proposed even though the first export went
        // elsewhere. The answer then leads back to exports, which becomes the remembered folder.
        QCOMPARE(QFileInfo(proposedPaths.at(1)).absolutePath(), imports);
    }
    // The next start of the program: the folder of the second export.
    QWidget window;
    CsvTransfer csv(&window);
    answerDialogs(&csv);
    csv.askImportPath(false);
    QCOMPARE(openFolders.last(), exports);
    QVERIFY(QDir(exports).removeRecursively());
    csv.askImportPath(false);
    // An empty folder leaves the choice of the starting place to the file dialog.
    QCOMPARE(openFolders.last(), QString());
}

void TestCsvTransfer::refusedImportKeepsCapture_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("logged");
    // The data line has a time stamp and three values, which fits a header of three fields, so the
    // empty second name is the one thing wrong.
    QTest::newRow("header with an empty name")
        << QByteArray("a|TYPE_INT,,b|TYPE_INT\r\n1,2,3,4") << "表头第 2 列没有变量名。"
        << "header field 2 has no name";
    QTest::newRow("every data line skipped")
        << QByteArray("time,x,y\n0,1,2\n1,2,3")
        << "全部 2 行数据都被跳过：每行应是时间戳加 3 "
           "个数值，以逗号分隔。"
        << "all 2 data lines were skipped (first: line 2); each needs a time stamp and 3 values";
    QByteArray wide;
    // The loop includes MaxColumns itself, which gives one column more than allowed, 10001.
    for (int c = 0; c <= CsvReader::MaxColumns; ++c)
        wide += "c" + QByteArray::number(c) + "|TYPE_INT,";
    // Drops the last comma, which would otherwise add an empty field to the header.
    wide.chop(1);
    QTest::newRow("too many columns") << wide << "表头超过 10000 列。"
                                      << "the header has more than 10000 fields";
    QTest::newRow("line too long")
        << "a|TYPE_INT\r\n1,2\r\n" + QByteArray(int(CsvReader::MaxLineBytes) + 1, '5')
        << "第 3 行超过 64 MB。"
        << "line 3 is longer than 64 MB";
}

// A file that cannot be read as a capture is refused with its reason, in the window and the
// log, and the capture on screen stays with its graphs and status text.
void TestCsvTransfer::refusedImportKeepsCapture()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    QFETCH(QString, logged);
    MainWindow w;
    answerDialogs(w.csvTransfer());
    fillSmallCapture();
    const QString good = dir->filePath("good.csv");
    QSaveFile saved(good);
    QCOMPARE(CsvWriter::exportCapture(saved, channelTable().channels, channelTable().store, false)
                 .status,
             CsvWriter::Outcome::Ok);
    // Importing a good file first gives the window graphs and a status text that the refused
    // import could disturb. It shows no box, so the single message counted below belongs to the
    // refusal.
    w.importCsvFile(good);
    auto *plot = w.findChild<QCustomPlot *>("widgetPlot");
    auto *status = w.findChild<QLabel *>("labelStatus");
    QCOMPARE(plot->plottableCount(), 2);
    const QString statusBefore = status->text();
    const QStringList recordsBefore = recordTexts(channelTable().store);

    const QString path = dir->filePath("refused.csv");
    QVERIFY(writeFile(path, file));
    w.importCsvFile(path);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(int(messages.at(0).icon), int(QMessageBox::Warning));
    QCOMPARE(messages.at(0).title, QStringLiteral("warning"));
    QCOMPARE(messages.at(0).text,
             "<p style='line-height:30px'>" + path + " 无法导入，当前数据保持不变。</p><p>" +
                 reason + "</p>");
    QCOMPARE(channelTexts(channelTable().channels),
             (QStringList {"a|TYPE_UINT16", "b.c|TYPE_INT"}));
    QCOMPARE(recordTexts(channelTable().store), recordsBefore);
    QCOMPARE(plot->plottableCount(), 2);
    QCOMPARE(channelGraph(plot, 1)->name(), QStringLiteral("b.c"));
    QCOMPARE(status->text(), statusBefore);
    // The match runs to the line end, so nothing may follow the reason in the log. If it fails,
    // the whole log is printed.
    QVERIFY2(fileBytes(logFilePath())
                 .contains(("CSV import " + path + " refused: " + logged + "\r\n").toUtf8()),
             fileBytes(logFilePath()).constData());
}

// Skipped lines and values that did not convert are told after the import, in the status
// line and the log; a clean file tells nothing more than its name.
void TestCsvTransfer::importTellsWhatItPassedOver()
{
    MainWindow w;
    answerDialogs(w.csvTransfer());
    auto *status = w.findChild<QLabel *>("labelStatus");
    const QString path = dir->filePath("rough.csv");
    QVERIFY(writeFile(path, "a|TYPE_INT,b|TYPE_FLOAT\r\n1,2,x\r\n2,3\r\n3,4,5\r\n4,,1e39"));
    w.importCsvFile(path);
    QVERIFY(messages.isEmpty());
    QCOMPARE(recordTexts(channelTable().store),
             (QStringList {"1,2,0.000000", "3,4,5.000000", "4,0,0.000000"}));
    // The note in brackets says that 1 line was skipped and that 3 values could not be converted
    // and were read as 0.
    QCOMPARE(status->text(),
             "Open File " + path + QStringLiteral("（跳过 1 行；3 个数值无法转换，按 0 读入）"));
    QVERIFY2(fileBytes(logFilePath())
                 .contains(("CSV import " + path +
                            ": 2 channels, 3 records; skipped lines: 1 (wrong field count or "
                            "open quote; first: line 3); values read as 0, not numbers of "
                            "their type: 3 (first: line 2, field 3)\r\n")
                               .toUtf8()),
             fileBytes(logFilePath()).constData());

    const QString clean = dir->filePath("clean.csv");
    QVERIFY(writeFile(clean, "a|TYPE_INT\r\n1,2"));
    w.importCsvFile(clean);
    // Compares the whole text, so the note from the rough file must be gone as well.
    QCOMPARE(status->text(), "Open File " + clean);
}

// Supplies main() with the QApplication that the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestCsvTransfer)
#include "tst_csvtransfer.moc"
