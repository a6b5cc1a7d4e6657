#pragma once

#include "platform.h"

#include <QTemporaryDir>

// A fresh temporary folder that holds the log and settings files while it lives, so a test
// starts without them and leaves nothing behind.
class ScopedDataDirectory
{
public:
    ScopedDataDirectory() { setDataDirectoryOverride(m_dir.path()); }
    ~ScopedDataDirectory() { setDataDirectoryOverride(QString()); }
    ScopedDataDirectory(const ScopedDataDirectory &) = delete;
    ScopedDataDirectory &operator=(const ScopedDataDirectory &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};
