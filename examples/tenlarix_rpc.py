"""A small client of Tenlarix's JSON-RPC server (standard library only).

    from tenlarix_rpc import Client
    with Client() as t:                 # the newest server, or Client("/path/to.sock")
        t.call("start", expressions=["motor.mechanical.speedRpm"])
        print(t.call("read", channel="motor.mechanical.speedRpm")["value"])

One JSON object per line each way over a Unix domain socket. call() waits for the answer to
its own request; run-state notifications that arrive meanwhile are kept in notifications.
"""

import itertools
import json
import os
import socket


def default_socket():
    """The link to the newest server's socket."""
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        folder = os.path.join(runtime, "tenlarix")
    else:
        import tempfile
        folder = os.path.join(tempfile.gettempdir(), "tenlarix-%d" % os.getuid())
    return os.path.join(folder, "tenlarix.sock")


class RpcError(Exception):
    """An error answer: code, message and data as the server sent them."""

    def __init__(self, code, message, data=None):
        super().__init__("%s (%d)" % (message, code))
        self.code = code
        self.message = message
        self.data = data


class Client:
    def __init__(self, path=None, timeout=60.0):
        self.path = path or default_socket()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(self.path)
        self.reader = self.sock.makefile("rb")
        self.ids = itertools.count(1)
        self.notifications = []

    def close(self):
        self.reader.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, message):
        self.sock.sendall(json.dumps(message).encode("utf-8") + b"\n")

    def receive(self):
        """The next message from the server (an answer or a notification)."""
        line = self.reader.readline()
        if not line:
            raise ConnectionError("the server closed the connection")
        return json.loads(line)

    def call(self, method, **params):
        """Calls method with named parameters; returns its result or raises RpcError."""
        request_id = next(self.ids)
        message = {"jsonrpc": "2.0", "id": request_id, "method": method}
        if params:
            message["params"] = params
        self.send(message)
        while True:
            answer = self.receive()
            if "id" not in answer:
                self.notifications.append(answer)
                continue
            if answer["id"] != request_id:
                continue
            if "error" in answer:
                error = answer["error"]
                raise RpcError(error["code"], error["message"], error.get("data"))
            return answer["result"]

    def wait_notification(self, method="runState"):
        """Waits for the next notification of method and returns its params."""
        for i, message in enumerate(self.notifications):
            if message.get("method") == method:
                del self.notifications[i]
                return message["params"]
        while True:
            message = self.receive()
            if "id" not in message and message.get("method") == method:
                return message["params"]
