#!/usr/bin/env python3
"""Drives the demo firmware's motor from a script through Tenlarix's JSON-RPC server.

Starts "tenlarix-cli serve" on the virtual target (or uses a running server with --socket),
loads the demo, samples the speed controller's set-point and the motor speed, writes a new
set-point, reads it back and follows the speed as it moves from the firmware's own set-point to the new one.

    examples/motor_setpoint.py --elf build/firmware/demo.elf [--cli build/bin/tenlarix-cli]
    examples/motor_setpoint.py --elf build/firmware/demo.elf --socket PATH   # a running server

Exit code 0 when the speed came within 5 % of the set-point in time, 1 otherwise.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tenlarix_rpc import Client  # noqa: E402

SETPOINT = "speedPid.setpoint"
SPEED = "motor.mechanical.speedRpm"


def start_server(cli, elf, socket_path):
    """tenlarix-cli serve on the virtual target; returns the process once it listens."""
    server = subprocess.Popen(
        [cli, "serve", elf, "--link", "qemu", "--device", "Cortex-M3", "--socket", socket_path],
        stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("listening on "):
        server.wait()
        sys.exit("the server did not start (exit code %s)" % server.returncode)
    return server


def follow(t, index, target, seconds):
    """Reads the speed's samples from index on, a page at a time, until one lies within 5 %
    of target; prints the way there and returns that sample's time, or None after seconds."""
    first = None
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        page = t.call("samples", channel=SPEED, **{"from": index, "count": 5000})
        for ms, rpm in zip(page["times"], page["values"]):
            if first is None:
                first = (ms, rpm)
            if abs(rpm - target) <= 0.05 * abs(target):
                print("speed %.1f rpm -> %.1f rpm in %d ms (set-point %.1f rpm)"
                      % (first[1], rpm, ms - first[0], target))
                return ms
        index = page["next"]
        time.sleep(0.05)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", required=True, help="the demo firmware")
    parser.add_argument("--cli", default=shutil.which("tenlarix-cli") or "tenlarix-cli")
    parser.add_argument("--socket", help="a running server's socket instead of a new server")
    parser.add_argument("--setpoint", type=float, default=800.0, help="new set-point, rpm")
    parser.add_argument("--seconds", type=float, default=5.0, help="time the motor gets")
    args = parser.parse_args()

    server = None
    folder = None
    socket_path = args.socket
    if socket_path is None:
        folder = tempfile.mkdtemp(prefix="tenlarix-example-")
        socket_path = os.path.join(folder, "serve.sock")
        server = start_server(args.cli, os.path.abspath(args.elf), socket_path)
    try:
        with Client(socket_path) as t:
            print("server:", t.call("describe")["version"])
            loaded = t.call("load", file=os.path.abspath(args.elf))
            print("loaded %s: %d variables" % (loaded["file"], loaded["variables"]))
            t.call("subscribe")
            started = t.call("start", expressions=[SETPOINT, SPEED])
            print("sampling", [c["expression"] for c in started["channels"]])
            print("run state:", t.wait_notification())

            # First the motor settles at the firmware's own set-point.
            initial = t.call("read", channel=SETPOINT)["value"]
            if follow(t, 0, initial, args.seconds) is None:
                print("the motor did not reach its first set-point %.1f rpm" % initial)
                return 1

            written = t.call("write", channel=SETPOINT, value=args.setpoint)
            print("wrote %s = %s" % (written["expression"], written["value"]))
            # The newest sample reads the set-point back once a record after the write is in.
            deadline = time.monotonic() + 2
            while t.call("read", channel=SETPOINT)["value"] != args.setpoint:
                if time.monotonic() > deadline:
                    print("the set-point does not read back")
                    return 1
                time.sleep(0.01)
            newest = t.call("read", channel=SPEED)
            print("read back %s = %s" % (SETPOINT, t.call("read", channel=SETPOINT)["text"]))
            reached = follow(t, newest["index"], args.setpoint, args.seconds)
            t.call("stop")
            if reached is None:
                print("the speed did not reach %.1f rpm in %.1f s"
                      % (args.setpoint, args.seconds))
                return 1
            return 0
    finally:
        if server is not None:
            server.terminate()
            server.wait(timeout=30)
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
