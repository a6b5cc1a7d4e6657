#pragma once

#include <QByteArray>
#include <QString>

// The few places where the program touches the operating system directly. Everything else
// is the same on every platform.

// Directory of the running executable in native form, without a trailing separator; empty
// when it cannot be obtained.
QString exeDirectory();

// Whether the executable runs from an installed layout: the program's shared data folder
// (share/tenlarix from the install prefix, found relative to the executable's directory)
// exists. A build tree or a portable folder has no such folder and keeps everything beside
// the executable.
bool isInstalledLayout();

// The installed layout's folders, derived from the executable's directory by the relative
// paths the build installs to (so a relocated prefix works too): the shared data folder
// (manual, demo firmware) and the folder of the program's own probe libraries. Empty when
// the executable's directory is unknown.
QString installedDataDirectory();
QString installedProbeLibraryDirectory();

// Directory of the settings file. A build tree or portable folder: the executable's directory
// when it is writable. An installed program, or a folder that is not writable: the user's
// configuration folder ($XDG_CONFIG_HOME/Tenlarix, normally ~/.config/Tenlarix), created on
// first use, also for root, who could write beside an installed executable. The one place
// that decides it.
QString dataDirectory();

// Directory of the diagnostic log: the same rule, with the user's state folder
// ($XDG_STATE_HOME/Tenlarix, normally ~/.local/state/Tenlarix) in place of the configuration
// folder.
QString logDirectory();

// Makes dataDirectory() and logDirectory() return dir (native separators applied); an empty
// dir restores the normal rule. For tests and for running several instances side by side.
void setDataDirectoryOverride(const QString &dir);
// The directory set with setDataDirectoryOverride (native separators); empty when none is.
QString dataDirectoryOverride();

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

// The debugger program for symbol files: "gdb" beside the executable (not for an installed
// program, whose neighbour in the system's bin folder is the host's own debugger), otherwise
// the first of arm-none-eabi-gdb, gdb-multiarch, gdb found on PATH. Empty when none exists.
QString findDebuggerProgram();
