#include "csvtransfer.h"

#include "csvreader.h"
#include "csvwriter.h"
#include "sampling/channeltable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QProgressDialog>
#include <QSaveFile>

#include <memory>

namespace {

const char *const lineStyle = "<p style='line-height:30px'>";

// A progress dialog that appears only when the work takes longer than about a second, with
// the test hook consulted at every step.
class WorkProgress
{
public:
    WorkProgress(QWidget *window, const QString &label,
                 const std::function<bool(qint64, qint64)> &hook)
        : m_dialog(label, QStringLiteral("取消"), 0, 1000, window)
        , m_hook(hook)
    {
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setMinimumDuration(1000);
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        m_dialog.setValue(0);
    }

    bool step(qint64 done, qint64 total)
    {
        if (total > 0)
            m_dialog.setValue(int(qMin<qint64>(1000, done * 1000 / total)));
        // Keeps the window painted and the Cancel button working once the dialog shows; the
        // modal dialog keeps the window's own actions from running meanwhile.
        if (m_dialog.isVisible())
            QCoreApplication::processEvents();
        if (m_dialog.wasCanceled())
            return false;
        return !m_hook || m_hook(done, total);
    }

private:
    QProgressDialog m_dialog;
    const std::function<bool(qint64, qint64)> &m_hook;
};

QString reasonParagraph(const QString &reason)
{
    return reason.isEmpty() ? QString() : QStringLiteral("<p>") + reason + QStringLiteral("</p>");
}

} // namespace

CsvTransfer::CsvTransfer(QWidget *window)
    : m_window(window)
{
    hooks.saveFileName = [this](const QString &proposedName) {
        return QFileDialog::getSaveFileName(
            m_window, QStringLiteral("Save Data..."), proposedName,
            QCoreApplication::translate("MainWindow", "CSV Files (*.csv)"));
    };
    hooks.openFileName = [this]() {
        QFileDialog dialog(m_window, Qt::Dialog);
        dialog.setDirectory(QString());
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
    hooks.saveFile = [](const QString &path) { return new QSaveFile(path); };
}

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
    const QString proposed =
        QStringLiteral("Tenlarix_") + QDateTime::currentDateTime().toString("yyyy-MM-dd_hh-mm-ss");
    const QString path = hooks.saveFileName(proposed);
    if (path.isEmpty())
        return Result::Cancelled;

    std::unique_ptr<QSaveFile> file(hooks.saveFile(path));
    WorkProgress progress(m_window, QStringLiteral("正在导出数据..."), hooks.progress);
    const CsvWriter::Outcome outcome = CsvWriter::exportCapture(
        *file, table.channels, table.store, hex,
        [&progress](qint64 done, qint64 total) { return progress.step(done, total); });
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

QString CsvTransfer::askImportPath(bool probeOpen)
{
    if (refuseWhileProbeOpen(probeOpen))
        return QString();
    return hooks.openFileName();
}

CsvTransfer::Result CsvTransfer::importFile(const QString &path, ChannelTable &table,
                                            bool probeOpen)
{
    if (refuseWhileProbeOpen(probeOpen))
        return Result::Refused;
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
        WorkProgress progress(m_window, QStringLiteral("正在导入数据..."), hooks.progress);
        status = reader.read(
            &file, [&progress](qint64 done, qint64 total) { return progress.step(done, total); });
    }
    switch (status) {
    case CsvReader::Status::Ok:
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
    case CsvReader::Status::Cancelled:
        break;
    }
    return Result::Cancelled;
}
