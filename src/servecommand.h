#pragma once

#include <QStringList>

// tenlarix-cli serve: the JSON-RPC server without a window, for scripts and test benches.
//
//   tenlarix-cli serve ELF [--socket PATH] [--link jlink|qemu|gdb] [--device NAME]
//                      [--speed KHZ] [--firmware FILE] [--gdb-server HOST:PORT|DEVICE]
//                      [--gdb-halt] [--verbose]
//
// Loads the symbol file as the window does, then serves the methods of docs/rpc.md on the
// socket (by default $XDG_RUNTIME_DIR/tenlarix/tenlarix-PID.sock, with tenlarix.sock beside it
// pointing at it) until SIGINT or SIGTERM. The first line on standard output names the socket
// once it listens. Sampling uses the link options (defaults from the settings file) at each
// start; the log of the start sequence goes to standard error.
namespace ServeCommand {

extern const char Usage[];

// Runs the command with the arguments after "serve"; returns the exit code.
int run(const QStringList &args);

} // namespace ServeCommand
