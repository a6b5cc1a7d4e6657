#pragma once

#include "csvreader.h"

#include <QMessageBox>
#include <QString>

#include <functional>

class ChannelTable;
class QSaveFile;
class QWidget;

// The main window's CSV export and import: the refusals, the file dialogs, the progress
// dialog and the message boxes around CsvWriter and CsvReader.
//
// Work that lasts longer than about a second shows a progress dialog with a Cancel button;
// the window keeps handling events meanwhile, and the dialog closes when the work ends. An
// export is written beside its target and replaces it only when complete; an import reads the
// whole file aside and replaces the channel table's capture only at its end, so a cancel, a
// failure or a file refused as unreadable changes nothing. Both dialogs open in the folder of
// the last CSV file exported or imported, kept in the settings file ("config/CsvFolder").
class CsvTransfer
{
public:
    enum class Result {
        Done, // the file was written, or read into the table
        Refused, // refused with a message (probe open, nothing to export)
        Cancelled, // the user cancelled a dialog or the work
        Failed, // the file could not be opened, written or read; a message said why
    };

    explicit CsvTransfer(QWidget *window);

    // Export with every step of the menu action: refusals, save dialog, writing, message.
    Result exportData(const ChannelTable &table, bool probeOpen, bool hex);
    // The import's refusal and open dialog: the file to import, empty when refused or
    // cancelled.
    QString askImportPath(bool probeOpen);
    // Reads path into table (refused while probeOpen), with the messages for a file that
    // cannot be opened, read or understood. What the import passed over is logged and, after
    // a successful one, given by importNote().
    Result importFile(const QString &path, ChannelTable &table, bool probeOpen);
    // For the status line after the last successful import: the lines it skipped and the
    // values that did not convert, as "（跳过 N 行，M 个数值无法转换，按 0 读入）"; empty when
    // the file read cleanly.
    QString importNote() const { return m_importNote; }

    // The folder the dialogs open in: that of the last CSV file, or empty (the dialog's
    // default) before the first one or when it no longer exists.
    static QString lastFolder();

    // What the dialogs and boxes do; each is set to the standard dialog by the constructor
    // and can be replaced (tests answer them without a user).
    struct Hooks
    {
        // The save dialog, opening on proposedPath (a file name, in lastFolder() when there
        // is one); returns the chosen path, empty when cancelled.
        std::function<QString(const QString &proposedPath)> saveFileName;
        // The open dialog, opening in folder; returns the chosen path, empty when cancelled.
        std::function<QString(const QString &folder)> openFileName;
        // A message box with one OK button.
        std::function<void(QMessageBox::Icon icon, const QString &title, const QString &text)>
            message;
        // The file an export is written through (a QSaveFile on path, not yet opened).
        std::function<QSaveFile *(const QString &path)> saveFile;
        // Called with the progress of the work besides the progress dialog; returning false
        // cancels as the dialog's Cancel button does. Not set by default.
        std::function<bool(qint64 done, qint64 total)> progress;
    };
    Hooks hooks;

private:
    bool refuseWhileProbeOpen(bool probeOpen);
    void failImport(const QString &path, const QString &text, const QString &logReason);
    void noteImport(const QString &path, const CsvReader &reader);

    QWidget *m_window;
    QString m_importNote;
};
