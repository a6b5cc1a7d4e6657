#pragma once

// Exit codes of tenlarix-cli, one list for all its commands.
enum CliExitCode {
    ExitOk = 0,
    // Wrong command line.
    ExitUsage = 1,
    // The symbol file is missing, or the debugger rejected it or answered its listing with an
    // error (a corrupted file).
    ExitFileError = 2,
    // The debugger is missing, did not start, printed nothing or stopped answering.
    ExitDebuggerFailed = 3,
    // The debugger ended during the load; the tree printed is what was read until then.
    ExitDebuggerEnded = 4,
    // The symbol file holds no debug information (stripped or built without -g).
    ExitNoDebugInformation = 5,
    // capture: an EXPR is not a watchable row of the tree.
    ExitVariable = 6,
    // capture: the probe library is missing or the probe did not open.
    ExitProbeOpen = 7,
    // capture: no connection to the target, or sampling was refused.
    ExitProbeStart = 8,
    // capture: a read failed during the capture; the samples until then are written.
    ExitReadError = 9,
    // capture: the CSV output could not be written (up front or during the capture).
    ExitOutput = 10,
    // capture: a triggered capture ended without a trigger.
    ExitNoTrigger = 11,
    // serve: the socket could not be made.
    ExitSocket = 12,
    // capture: the capture reached its memory budget and stopped; the rows until then are
    // written.
    ExitMemoryBudget = 13,
};
// symbols: a signal (SIGINT, SIGTERM) stopped the load; the exit code is 128 plus the signal's
// number (130, 143), as a shell reports a process a signal ended.
