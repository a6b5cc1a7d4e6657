#pragma once

#include "display/csvwriter.h"
#include "sampling/capturesummarybuilder.h"

#include <QString>

#include <memory>

class ChannelTable;
class QFile;

// Where the headless capture's rows go while it runs: standard output, or a file written
// aside (a temporary file beside the target) that takes the target's place when the capture
// ends well. Rows are written as records arrive and then let go of: the store gives their
// memory back, and the summary is gathered on the way, so a capture of hours runs in bounded
// memory. Every write is passed on to the system at once, so a reader of the pipe sees each
// row within one poll of the capture loop.
//
// A failed write ends nothing by itself: the caller sees ok() turn false, stops the capture,
// and tells the user keptPath(), which holds what was written.
class CaptureOutput
{
public:
    // Rows of table (its channel list final) in hex or decimal, sampled every periodUs (which
    // chooses the CSV time unit); path empty: standard output.
    CaptureOutput(ChannelTable &table, const QString &path, bool hex, quint32 periodUs = 1000);
    ~CaptureOutput();
    CaptureOutput(const CaptureOutput &) = delete;
    CaptureOutput &operator=(const CaptureOutput &) = delete;

    // Creates the temporary file (for a path) and writes the header; false with errorString()
    // if that fails. Called before the target is touched.
    bool open();
    // Writes the records stored since the last call, passes them on to the system and
    // releases their memory; false once a write has failed.
    bool writeNew();
    // Writes what is left and, for a file, puts it in the target's place. On a failure the
    // temporary file stays, under keptPath().
    bool finish();
    // Removes the temporary file of a capture that never began.
    void discard();
    // For a capture that writes only part of the stream (a triggered one): the records below
    // index are skipped, never written, and their memory is given back; those from end on are
    // not written either (end < 0: no end).
    void skipTo(qint64 index);
    void stopAt(qint64 end) { m_end = end; }

    bool ok() const { return m_ok; }
    QString errorString() const { return m_error; }
    // The file that holds the rows written when a file capture failed; empty otherwise.
    QString keptPath() const { return m_kept; }
    qint64 rowsWritten() const { return m_writer ? m_writer->rowsWritten() : 0; }
    // Records a rolling store dropped at its memory budget before they were written.
    qint64 droppedRecords() const { return m_dropped; }
    CaptureSummary summary() const { return m_summary.summary(); }

private:
    bool fail(const QString &reason);

    ChannelTable &m_table;
    QString m_path;
    bool m_hex;
    quint32 m_periodUs;
    std::unique_ptr<QFile> m_device; // standard output, or the temporary file
    std::unique_ptr<CsvWriter> m_writer;
    CaptureSummaryBuilder m_summary;
    qint64 m_next = 0; // the next record to write
    qint64 m_end = -1;
    qint64 m_dropped = 0;
    bool m_ok = true;
    QString m_error;
    QString m_kept;
};
