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

extern const char Usage[];

// Runs the command with the arguments after "capture"; returns the exit code.
int run(const QStringList &args);

} // namespace CaptureCommand
