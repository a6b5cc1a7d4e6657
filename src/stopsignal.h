#pragma once

// SIGINT and SIGTERM ask a command-line run to end cleanly: the handler only notes the signal,
// which the command's loop looks at. A second signal of the same kind ends the process the
// ordinary way.
class StopSignal
{
public:
    static void install();
    // The signal received, or 0.
    static int received();
};
