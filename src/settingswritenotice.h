#pragma once

#include <QString>

// Tells the user once per program run that the settings file cannot be written: the first
// failed write is logged and gives the text for the status line; later writes, failed or not,
// give nothing, so a read-only folder does not repeat the same words at every symbol load.
class SettingsWriteNotice
{
public:
    // The status-line text for a write of iniPath that succeeded (written) or not: empty
    // unless this is the first failure.
    QString noticeFor(bool written, const QString &iniPath);

private:
    bool m_told = false;
};
