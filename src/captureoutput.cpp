#include "captureoutput.h"

#include "sampling/channeltable.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

CaptureOutput::CaptureOutput(ChannelTable &table, const QString &path, bool hex, quint32 periodUs)
    : m_table(table)
    , m_path(path)
    , m_hex(hex)
    , m_periodUs(periodUs)
    , m_summary(table)
{
}

CaptureOutput::~CaptureOutput() = default;

bool CaptureOutput::open()
{
    if (m_path.isEmpty()) {
        m_device = std::make_unique<QFile>();
        // Unbuffered: a row reaches the pipe when it is written, not when 16 KB have gathered.
        if (!m_device->open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered))
            return fail(m_device->errorString());
    } else {
        // Beside the target, so that the final rename stays within one file system.
        QTemporaryFile temporary(QFileInfo(m_path).absoluteFilePath() +
                                 QStringLiteral(".XXXXXX.part"));
        temporary.setAutoRemove(false);
        if (QFileInfo(m_path).isDir())
            return fail(QStringLiteral("is a directory"));
        if (!temporary.open())
            return fail(temporary.errorString());
        // Reopened unbuffered (the writer buffers whole rows itself): a buffered file that
        // wrote part of its buffer before the disk filled reports its failure without the
        // system's reason ("Unknown error"); an unbuffered write meets the failing call.
        const QString name = temporary.fileName();
        temporary.close();
        m_device = std::make_unique<QFile>(name);
        if (!m_device->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            const QString reason = m_device->errorString();
            QFile::remove(name);
            return fail(reason);
        }
    }
    m_writer = std::make_unique<CsvWriter>(m_device.get(), m_hex);
    if (!m_writer->writeHeader(m_table.channels, CsvWriter::timeUnitForPeriod(m_periodUs)) ||
        !m_writer->flush() || !m_device->flush()) {
        fail(m_writer->errorString().isEmpty() ? m_device->errorString() : m_writer->errorString());
        // Nothing was captured yet: nothing to keep.
        if (!m_kept.isEmpty())
            QFile::remove(m_kept);
        m_kept.clear();
        return false;
    }
    return true;
}

bool CaptureOutput::writeNew()
{
    if (!m_ok || !m_writer)
        return false;
    CaptureStore &store = m_table.store;
    // A rolling store may have dropped records the writer had not reached: the file goes on
    // with the oldest record kept.
    if (m_next < store.firstReadableRecord()) {
        m_dropped += store.firstReadableRecord() - m_next;
        m_next = store.firstReadableRecord();
    }
    const qint64 first = m_next;
    const qint64 stored = store.recordCount();
    const qint64 count = (m_end < 0 ? stored : qMin(stored, m_end)) - first;
    if (count <= 0)
        return true;
    if (!m_writer->writeRows(store, first, count) || !m_writer->flush())
        return fail(m_writer->errorString().isEmpty() ? m_device->errorString()
                                                      : m_writer->errorString());
    if (!m_device->flush())
        return fail(m_device->errorString());
    m_summary.add(first, count);
    m_next = first + count;
    store.releaseBefore(m_next);
    return true;
}

void CaptureOutput::skipTo(qint64 index)
{
    if (index <= m_next)
        return;
    m_next = index;
    m_table.store.releaseBefore(index);
}

bool CaptureOutput::finish()
{
    if (!writeNew())
        return false;
    if (m_path.isEmpty())
        return true;
    const QString temporary = m_device->fileName();
    m_device->close();
    if (m_device->error() != QFileDevice::NoError)
        return fail(m_device->errorString());
    // The new file gets the permissions the target had, or those of a newly made file.
    const QFileInfo target(m_path);
    QFile::setPermissions(temporary,
                          target.exists() ? target.permissions()
                                          : QFile::ReadOwner | QFile::WriteOwner |
                                  QFile::ReadGroup | QFile::ReadOther);
    // rename() replaces the target in one step where the system allows it.
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(m_path).constData()) != 0 &&
        !(QFile::remove(m_path) && QFile::rename(temporary, m_path))) {
        return fail(
            QStringLiteral("cannot rename %1 to %2")
                .arg(QDir::toNativeSeparators(temporary), QDir::toNativeSeparators(m_path)));
    }
    return true;
}

void CaptureOutput::discard()
{
    if (m_device && !m_path.isEmpty()) {
        m_device->close();
        QFile::remove(m_device->fileName());
    }
    m_device.reset();
    m_writer.reset();
    m_ok = false;
}

bool CaptureOutput::fail(const QString &reason)
{
    if (m_ok) {
        m_ok = false;
        m_error = reason;
        if (m_device && !m_path.isEmpty() && !m_device->fileName().isEmpty()) {
            m_device->close();
            m_kept = m_device->fileName();
        }
    }
    return false;
}
