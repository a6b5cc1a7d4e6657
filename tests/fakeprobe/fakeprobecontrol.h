#pragma once

#include "fakeprobe.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

// Test-side access to the stand-in probe's control functions. It opens the same library file
// the code under test loads, so both see the same stand-in state.
class FakeProbeControl
{
public:
    // Path of the stand-in library built for the tests.
    static QString libraryPath() { return QStringLiteral(TENLARIX_FAKEPROBE_PATH); }
    // Path of the variant that lacks JLINK_HSS_Read.
    static QString incompleteLibraryPath()
    {
        return QStringLiteral(TENLARIX_FAKEPROBE_NOREAD_PATH);
    }

    bool load(const QString &path = libraryPath())
    {
        m_library.setFileName(path);
        if (!m_library.load())
            return false;
        m_configure =
            reinterpret_cast<FAKEPROBE_Configure_Fn>(m_library.resolve("FAKEPROBE_Configure"));
        m_callLog = reinterpret_cast<FAKEPROBE_CallLog_Fn>(m_library.resolve("FAKEPROBE_CallLog"));
        m_clear = reinterpret_cast<FAKEPROBE_ClearCallLog_Fn>(
            m_library.resolve("FAKEPROBE_ClearCallLog"));
        return m_configure && m_callLog && m_clear;
    }

    // Resets the stand-in and applies script (see fakeprobe.h); 0 when every key was known.
    int configure(const QString &script) { return m_configure(script.toUtf8().constData()); }

    QStringList callLog() const
    {
        return QString::fromUtf8(m_callLog()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void clearCallLog() { m_clear(); }

private:
    QLibrary m_library;
    FAKEPROBE_Configure_Fn m_configure = nullptr;
    FAKEPROBE_CallLog_Fn m_callLog = nullptr;
    FAKEPROBE_ClearCallLog_Fn m_clear = nullptr;
};
