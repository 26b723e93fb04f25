#!/usr/bin/python3
"""One client of the broker in a process of its own, so that polkit has a
process to ask about and an agent can be registered for it.

    review_caller.py BUS_ADDRESS

Reads one JSON request a line on stdin: {"id", "method", "signature", "args",
"timeout"}; calls are sent at once, without waiting for earlier ones, and each
answer is one JSON line on stdout: {"id", "result"} or {"id", "error": [name,
message]}. The first line out is {"ready": true}. End of input ends it.
"""
import json
import os
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.zarvopr.Broker"
OBJECT_PATH = "/org/zarvopr/Broker"
INTERFACE = "org.zarvopr.Broker1"


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    loop = GLib.MainLoop()
    pending = bytearray()

    def send(request):
        ident = request["id"]
        try:
            call(request, ident)
        except (TypeError, ValueError, dbus.DBusException) as error:
            say({"id": ident, "error": ["caller", str(error)]})

    def call(request, ident):
        bus.call_async(
            BUS_NAME, OBJECT_PATH, INTERFACE, request["method"], request.get("signature"),
            request.get("args", []),
            lambda *result: say({"id": ident, "result": [str(v) if isinstance(v, dbus.String)
                                                         else v for v in result]}),
            lambda error: say({"id": ident,
                               "error": [error.get_dbus_name(), error.get_dbus_message()]}),
            timeout=request.get("timeout", 60))

    def readable(fd, _condition):
        chunk = os.read(fd, 65536)
        if not chunk:
            loop.quit()
            return False
        pending.extend(chunk)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            if line.strip():
                send(json.loads(line))
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, readable)
    say({"ready": True})
    loop.run()


if __name__ == "__main__":
    main()
