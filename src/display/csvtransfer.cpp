/*
 * Puts the user-facing steps around reading and writing a capture as CSV: refusals, file dialogs,
 * cancellable progress and result messages. An export checks the table, asks for a path, remembers
 * its folder and lets CsvWriter write through a QSaveFile. An import takes a path, reads it into a
 * local CsvReader and hands the content to the table only after status Ok. Dialogs, boxes, the
 * export file and an extra progress callback go through hooks, so the steps run the same with
 * replacements. The settings file carries the last folder from one call to the next.
 */
#include "csvtransfer.h"

#include "csvreader.h"
#include "csvwriter.h"
#include "log.h"
#include "platform.h"
#include "sampling/channeltable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>

#include <memory>

namespace {

const char *const lineStyle = "<p style='line-height:30px'>";
const char *const folderKey = "config/CsvFolder";

// A progress dialog that appears only when the work takes longer than about a second, with
// the test hook consulted at every step.
class WorkProgress
{
public:
    // The hook is kept by reference, so the std::function passed in must outlive this object. Both
    // callers pass the hooks.progress member, which outlasts their local WorkProgress. The range 0
    // to 1000 counts thousandths of the work, whatever unit the caller's numbers are in.
    WorkProgress(QWidget *window, const QString &label,
                 const std::function<bool(qint64, qint64)> &hook)
        : m_dialog(label, QStringLiteral("取消"), 0, 1000, window)
        , m_hook(hook)
    {
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setMinimumDuration(1000);
        // With auto close or auto reset on, reaching 1000 would reset or hide the dialog although
        // the caller may still be busy. With both off it stays until this object is destroyed.
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        // Setting the first value starts the clock that the minimum duration is measured from.
        m_dialog.setValue(0);
    }

    // Returns false when the work should stop, either because Cancel was pressed or because the
    // hook said so. The callers pass this result straight on as the progress callback's answer to
    // CsvWriter and CsvReader.
    bool step(qint64 done, qint64 total)
    {
        // A total of 0 would divide by zero, so the bar then stays where it is, while cancelling
        // is still checked. The product is formed in 64 bits before the division: 300 of 1200
        // gives 300000 / 1200 = 250. The qMin holds the bar at its maximum if done exceeds total.
        if (total > 0)
            m_dialog.setValue(int(qMin<qint64>(1000, done * 1000 / total)));
        // Keeps the window painted and the Cancel button working once the dialog shows; the
        // modal dialog keeps the window's own actions from running meanwhile.
        if (m_dialog.isVisible())
            QCoreApplication::processEvents();
        // Checked after the events were processed, so a click handled just now stops the work in
        // this same step. The hook is not asked once the dialog is cancelled.
        if (m_dialog.wasCanceled())
            return false;
        return !m_hook || m_hook(done, total);
    }

private:
    QProgressDialog m_dialog;
    const std::function<bool(qint64, qint64)> &m_hook;
};

// An empty reason gives no paragraph at all, so a message without details does not end in a blank
// one. The reason goes into the rich text as it stands.
QString reasonParagraph(const QString &reason)
{
    return reason.isEmpty() ? QString() : QStringLiteral("<p>") + reason + QStringLiteral("</p>");
}

// Stores the folder of a file path, not the path itself: "/data/run/a.csv" is kept as "/data/run".
// A relative path is made absolute first, so the entry does not depend on the working folder of a
// later run.
void setLastFolder(const QString &path)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(QLatin1String(folderKey), QFileInfo(path).absolutePath());
}

// Why the reader refused a file, for the message box.
QString refusalText(const CsvReader &reader, CsvReader::Status status)
{
    switch (status) {
    case CsvReader::Status::BadHeader:
        switch (reader.headerFault()) {
        case CsvReader::HeaderFault::EmptyLine:
            return QStringLiteral("第 1 行（表头）是空行。");
        case CsvReader::HeaderFault::EmptyName:
            return QStringLiteral("表头第 %1 列没有变量名。").arg(reader.failedColumn());
        case CsvReader::HeaderFault::OpenQuote:
            return QStringLiteral("表头第 %1 列的引号不成对。").arg(reader.failedColumn());
        case CsvReader::HeaderFault::Utf16:
            return QStringLiteral("文件是 UTF-16 编码，请另存为 UTF-8 后再导入。");
        case CsvReader::HeaderFault::None:
            break;
        }
        // Reached for a bad header whose fault is None: it leaves the outer switch too and ends at
        // the empty text.
        break;
    case CsvReader::Status::TooManyColumns:
        return QStringLiteral("表头超过 %1 列。").arg(CsvReader::MaxColumns);
    case CsvReader::Status::LineTooLong:
        // The shift by 20 turns bytes into whole units of 1048576, so a limit of 4194304 bytes
        // would be shown as 4.
        return QStringLiteral("第 %1 行超过 %2 MB。")
            .arg(reader.failedLine())
            .arg(CsvReader::MaxLineBytes >> 20);
    case CsvReader::Status::NoRecords:
        return QStringLiteral("全部 %1 行数据都被跳过：每行应是时间戳加 %2 个数值，以逗号分隔。")
            .arg(reader.skippedLines())
            .arg(reader.channels().size());
    default:
        break;
    }
    return QString();
}

// Why the reader refused a file, for the log.
QString logReason(const CsvReader &reader, CsvReader::Status status)
{
    switch (status) {
    case CsvReader::Status::BadHeader:
        switch (reader.headerFault()) {
        case CsvReader::HeaderFault::EmptyLine:
            return QStringLiteral("line 1 (the header) is empty");
        case CsvReader::HeaderFault::EmptyName:
            return QStringLiteral("header field %1 has no name").arg(reader.failedColumn());
        case CsvReader::HeaderFault::OpenQuote:
            return QStringLiteral("header field %1 has a quote that is not closed")
                .arg(reader.failedColumn());
        case CsvReader::HeaderFault::Utf16:
            return QStringLiteral("the file is UTF-16");
        case CsvReader::HeaderFault::None:
            break;
        }
        break;
    case CsvReader::Status::TooManyColumns:
        return QStringLiteral("the header has more than %1 fields").arg(CsvReader::MaxColumns);
    case CsvReader::Status::LineTooLong:
        return QStringLiteral("line %1 is longer than %2 MB")
            .arg(reader.failedLine())
            .arg(CsvReader::MaxLineBytes >> 20);
    case CsvReader::Status::NoRecords:
        return QStringLiteral("all %1 data lines were skipped (first: line %2); each needs a time "
                              "stamp and %3 values")
            .arg(reader.skippedLines())
            .arg(reader.firstSkippedLine())
            .arg(reader.channels().size());
    default:
        break;
    }
    return QString();
}

} // namespace

// Fills the hooks with the standard dialogs; progress stays unset, which WorkProgress treats as no
// objection. Three of the lambdas capture this and read m_window when called, so the object must
// stay alive and in place as long as its hooks can be called.
CsvTransfer::CsvTransfer(QWidget *window)
    : m_window(window)
{
    hooks.saveFileName = [this](const QString &proposedPath) {
        QFileDialog dialog(m_window, QStringLiteral("Save Data..."), proposedPath,
                           QCoreApplication::translate("MainWindow", "CSV Files (*.csv)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension gets ".csv" before the overwrite question, so the
        // file shows in the import dialog, which lists .csv files only.
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        // An accepted dialog without a selection counts as cancelled too, so first() is never
        // called on an empty list. The empty string is how callers recognise a cancel.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    hooks.openFileName = [this](const QString &folder) {
        QFileDialog dialog(m_window, Qt::Dialog);
        // Before the first CSV file, the working folder rather than Qt's "Computer" view.
        dialog.setDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
        dialog.setNameFilter(QStringLiteral("CSV files(*.csv)"));
        dialog.setViewMode(QFileDialog::Detail);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    hooks.message = [this](QMessageBox::Icon icon, const QString &title, const QString &text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, m_window);
        box.exec();
    };
    // Returns a plain pointer from new whose ownership passes to the caller; exportData puts it
    // into a unique_ptr at once. A replacement must likewise return an object that can be deleted.
    hooks.saveFile = [](const QString &path) { return new QSaveFile(path); };
}

QString CsvTransfer::lastFolder()
{
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QString folder = settings.value(QLatin1String(folderKey)).toString();
    // The stored folder may have been deleted or its drive removed since, so it is checked on
    // every call. An empty result lets each dialog fall back to its own starting folder.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

// Hands its argument back after showing the message, so a caller can test and refuse in one
// condition. With the probe closed it shows nothing.
bool CsvTransfer::refuseWhileProbeOpen(bool probeOpen)
{
    if (probeOpen)
        hooks.message(QMessageBox::Information, QStringLiteral("Warning"),
                      QStringLiteral("请先停止数据采集"));
    return probeOpen;
}

CsvTransfer::Result CsvTransfer::exportData(const ChannelTable &table, bool probeOpen, bool hex)
{
    if (refuseWhileProbeOpen(probeOpen))
        return Result::Refused;
    // Must come before the sample count, which asks for channel 0 and so needs at least one
    // channel.
    if (table.channels.isEmpty()) {
        hooks.message(QMessageBox::Warning, QStringLiteral("Warning"),
                      QStringLiteral("请先采集数据"));
        return Result::Refused;
    }
    if (table.sampleCount(0) == 0) {
        hooks.message(QMessageBox::Warning, QStringLiteral("Warning"),
                      QStringLiteral("没有需要导出的数据"));
        return Result::Refused;
    }
    // The time stamp puts year, month and day first, so the names sort by date, and it uses dashes
    // because a colon is not allowed in Windows file names.
    const QString proposed = QStringLiteral("Tenlarix_") +
        QDateTime::currentDateTime().toString("yyyy-MM-dd_hh-mm-ss") + QStringLiteral(".csv");
    const QString folder = lastFolder();
    const QString path =
        hooks.saveFileName(folder.isEmpty() ? proposed : QDir(folder).filePath(proposed));
    if (path.isEmpty())
        return Result::Cancelled;
    // Remembered once a path is chosen, before anything is written, so the next dialog opens there
    // even if this export fails or is cancelled.
    setLastFolder(path);

    std::unique_ptr<QSaveFile> file(hooks.saveFile(path));
    CsvWriter::Outcome outcome;
    {
        // Closed before any message: left open, it stayed at 100 % over the box and kept its
        // OK button from working until cancelled.
        WorkProgress progress(m_window, QStringLiteral("正在导出数据..."), hooks.progress);
        outcome = CsvWriter::exportCapture(
            *file, table.channels, table.store, hex, CsvWriter::ByteOrderMark::Write,
            [&progress](qint64 done, qint64 total) { return progress.step(done, total); });
    }
    // The status decides both the message and the result. A cancel shows no box, since the user
    // asked for it, and leaves the switch for the final return.
    switch (outcome.status) {
    case CsvWriter::Outcome::Ok:
        hooks.message(QMessageBox::Information, QStringLiteral("warning"),
                      lineStyle + QStringLiteral("Save success!</p>"));
        return Result::Done;
    case CsvWriter::Outcome::OpenFailed:
        hooks.message(QMessageBox::Warning, QStringLiteral("warning"),
                      lineStyle + QStringLiteral("Can not open file ") + path +
                          QStringLiteral("</p>") + reasonParagraph(outcome.reason));
        return Result::Failed;
    case CsvWriter::Outcome::WriteFailed:
        hooks.message(QMessageBox::Warning, QStringLiteral("warning"),
                      lineStyle + QStringLiteral("Can not write file ") + path +
                          QStringLiteral("</p>") + reasonParagraph(outcome.reason));
        return Result::Failed;
    case CsvWriter::Outcome::Cancelled:
        break;
    }
    return Result::Cancelled;
}

// Only picks the file; the caller passes the path on to importFile. A refusal and a cancelled
// dialog both give an empty string, so the caller cannot tell them apart, but a refusal has
// already shown its message.
QString CsvTransfer::askImportPath(bool probeOpen)
{
    if (refuseWhileProbeOpen(probeOpen))
        return QString();
    return hooks.openFileName(lastFolder());
}

// Takes two wordings of one refusal: text is rich text for the box, logReason plain English for
// the log. The log entry is written first because the message box waits for the user.
void CsvTransfer::failImport(const QString &path, const QString &text, const QString &logReason)
{
    writeLog(QStringLiteral("CSV import ") + path + QStringLiteral(" refused: ") + logReason +
             QStringLiteral("\r\n"));
    hooks.message(QMessageBox::Warning, QStringLiteral("warning"), text);
}

// Builds two lists from the reader's counters: log gets everything, with positions, while note
// gets only what the user should see in the status line. With 3 skipped lines and 2 unconverted
// values the note becomes "（跳过 3 行；2 个数值无法转换，按 0 读入）". A file with neither gives an empty note.
void CsvTransfer::noteImport(const QString &path, const CsvReader &reader)
{
    QStringList log;
    log << QStringLiteral("%1 channels, %2 records")
               .arg(reader.channels().size())
               .arg(reader.store().recordCount());
    // Goes to the log only, so a header read in the local code page does not by itself produce a
    // note.
    if (reader.readAsLocalCodePage())
        log << QStringLiteral("header not UTF-8, read in the local code page ") +
                QString::fromLatin1(QTextCodec::codecForLocale()->name());
    QStringList note;
    if (reader.skippedLines() > 0) {
        log << QStringLiteral("skipped lines: %1 (wrong field count or open quote; first: line %2)")
                   .arg(reader.skippedLines())
                   .arg(reader.firstSkippedLine());
        note << QStringLiteral("跳过 %1 行").arg(reader.skippedLines());
    }
    if (reader.unconvertedValues() > 0) {
        log << QStringLiteral("values read as 0, not numbers of their type: %1 (first: line %2, "
                              "field %3)")
                   .arg(reader.unconvertedValues())
                   .arg(reader.firstUnconvertedLine())
                   .arg(reader.firstUnconvertedColumn());
        note << QStringLiteral("%1 个数值无法转换，按 0 读入").arg(reader.unconvertedValues());
    }
    writeLog(QStringLiteral("CSV import ") + path + QStringLiteral(": ") +
             log.join(QStringLiteral("; ")) + QStringLiteral("\r\n"));
    m_importNote = note.isEmpty()
        ? QString()
        : QStringLiteral("（") + note.join(QStringLiteral("；")) + QStringLiteral("）");
}

CsvTransfer::Result CsvTransfer::importFile(const QString &path, ChannelTable &table,
                                            bool probeOpen)
{
    // Checked here as well as in askImportPath, because a path can reach this method without that
    // dialog.
    if (refuseWhileProbeOpen(probeOpen))
        return Result::Refused;
    // Cleared before the file is opened, so an import that then fails does not leave the note of
    // an earlier file behind.
    m_importNote.clear();
    setLastFolder(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        hooks.message(QMessageBox::Warning, QStringLiteral("warning"),
                      lineStyle + QStringLiteral("Can not open file ") + path +
                          QStringLiteral("</p>") + reasonParagraph(file.errorString()));
        return Result::Failed;
    }
    CsvReader reader;
    CsvReader::Status status;
    {
        // The inner scope destroys the progress dialog before the switch below opens a message
        // box, as in exportData.
        WorkProgress progress(m_window, QStringLiteral("正在导入数据..."), hooks.progress);
        status = reader.read(
            &file, [&progress](qint64 done, qint64 total) { return progress.step(done, total); });
    }
    switch (status) {
    case CsvReader::Status::Ok:
        // Runs before moveInto, because it still needs the channel and record counts held by the
        // reader. This is the only branch that touches table, so the other outcomes leave the
        // current capture as it was.
        noteImport(path, reader);
        reader.moveInto(table);
        return Result::Done;
    case CsvReader::Status::Empty:
        hooks.message(QMessageBox::Warning, QStringLiteral("warning"),
                      lineStyle + path + QStringLiteral(" 是空文件</p>"));
        return Result::Failed;
    case CsvReader::Status::ReadFailed:
        hooks.message(QMessageBox::Warning, QStringLiteral("warning"),
                      lineStyle + QStringLiteral("Can not read file ") + path +
                          QStringLiteral("</p>") + reasonParagraph(reader.errorString()));
        return Result::Failed;
    case CsvReader::Status::BadHeader:
    case CsvReader::Status::TooManyColumns:
    case CsvReader::Status::LineTooLong:
    case CsvReader::Status::NoRecords:
        failImport(path,
                   lineStyle + path + QStringLiteral(" 无法导入，当前数据保持不变。</p>") +
                       reasonParagraph(refusalText(reader, status)),
                   logReason(reader, status));
        return Result::Failed;
    case CsvReader::Status::Cancelled:
        break;
    }
    return Result::Cancelled;
}
