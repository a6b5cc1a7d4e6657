#pragma once

#include <QProcess>

// The debugger's child process. On Unix the child starts with core dumps switched off: a
// debugger that crashes on a corrupted symbol file leaves no core file behind.
class DebuggerProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;
};
