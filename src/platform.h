#pragma once

#include <QByteArray>
#include <QString>

// The few places where the program touches the operating system directly. Everything else
// is the same on every platform.

// Directory of the running executable in native form, without a trailing separator; empty
// when it cannot be obtained.
QString exeDirectory();

// Directory of the log and settings files: the executable's directory when it is writable,
// otherwise the per-user application directory (created on first use). The one place that
// decides it.
QString dataDirectory();

// Makes dataDirectory() return dir (native separators applied); an empty dir restores the
// normal rule. For tests and for running several instances side by side.
void setDataDirectoryOverride(const QString &dir);

// Full paths of the diagnostic log, the settings file and the user manual.
QString logFilePath();
QString settingsFilePath();
QString manualFilePath();

// Text to and from the system's local 8-bit code page (UTF-8 on Linux), used for the log,
// commands to the debugger and the probe library's texts.
QByteArray toLocal8BitText(const QString &text);
QString fromLocal8BitText(const char *text);

// System id of the calling thread (gettid on Linux, GetCurrentThreadId on Windows).
quint64 currentSystemThreadId();

// The debugger program for symbol files: "gdb" beside the executable, otherwise the first of
// arm-none-eabi-gdb, gdb-multiarch, gdb found on PATH. Empty when none exists.
QString findDebuggerProgram();
