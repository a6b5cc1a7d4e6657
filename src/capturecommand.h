#pragma once

#include <QStringList>

// tenlarix-cli capture: a headless capture for scripts and test benches.
//
//   tenlarix-cli capture ELF --var EXPR [--var EXPR ...] [--seconds S] [--out FILE.csv] [--hex]
//                        [--link jlink|qemu|gdb] [--device NAME] [--speed KHZ] [--rate HZ]
//                        [--firmware FILE]
//                        [--gdb-server HOST:PORT|DEVICE] [--gdb-halt] [--verbose]
//                        [--trigger EXPR --level L [--edge rising|falling|both]
//                         [--hysteresis H] --pre N --samples M]
//
// Loads the symbol file as the window does, resolves every EXPR to a watchable row of the
// variable tree, runs the window's start sequence (its log lines go to standard error; the
// debugger's dialogue only with --verbose), samples at HZ records per second (the settings
// file's rate without --rate) with the window's sampling thread for S
// seconds or until SIGINT/SIGTERM, and writes the capture in the window's CSV export format as
// records arrive: to a temporary file beside FILE that replaces FILE when the capture ends, or
// to standard output. Written rows leave memory. A failed write ends the capture; the rows
// written until then stay in the temporary file, which the message names. A summary goes to
// standard error. With --trigger only the window around the first trigger on EXPR is written
// (see TriggerDetector and TriggerWindow) and the capture then ends; without a trigger it
// exits with ExitNoTrigger.
namespace CaptureCommand {

// Exit codes beyond those the symbols command shares (0 ok, 1 usage, 2 symbol file missing or
// rejected, 3 debugger failed, 4 debugger ended during the load, 5 no debug information).
enum ExitCode {
    ExitVariable = 6, // an EXPR is not a watchable row of the tree
    ExitProbeOpen = 7, // the probe library is missing or the probe did not open
    ExitProbeStart = 8, // no connection to the target, or sampling was refused
    ExitReadError = 9, // a read failed during the capture; the samples until then are written
    ExitOutput = 10, // the CSV output could not be written (up front or during the capture)
    ExitNoTrigger = 11, // a triggered capture ended without a trigger
};

extern const char Usage[];

// Runs the command with the arguments after "capture"; returns the exit code.
int run(const QStringList &args);

} // namespace CaptureCommand
