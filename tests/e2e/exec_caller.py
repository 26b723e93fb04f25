#!/usr/bin/python3
"""A caller that keeps its D-Bus connection across an exec: it connects (by
hand, so that it holds the socket), calls the broker's ConnectionInfo, then
execs another program that calls again over the same connection. Prints the
answer of each call, one a line: "ok" or the error's name.

    exec_caller.py EXECUTABLE     (connects, calls, execs EXECUTABLE with --fd)
    exec_caller.py --fd N         (calls over the connection on descriptor N)
"""
import os
import socket
import struct
import sys

BROKER = ("org.zarvopr.Broker", "/org/zarvopr/Broker", "org.zarvopr.Broker1")
DBUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


def padding(length, to):
    return b"\0" * (-length % to)


def call_bytes(serial, member, destination, path, interface):
    fields = b""
    for code, kind, value in ((1, b"o", path), (2, b"s", interface), (3, b"s", member),
                              (6, b"s", destination)):
        fields += padding(len(fields), 8)
        text = value.encode()
        fields += bytes([code, 1]) + kind + b"\0" + struct.pack("<I", len(text)) + text + b"\0"
    header = struct.pack("<cBBBIII", b"l", 1, 0, 1, 0, serial, len(fields))
    return header + fields + padding(len(fields), 8)


def exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError("the bus closed the connection")
        data += chunk
    return data


def header_fields(fmt, fields):
    """code -> value for the basic types the bus puts in a header."""
    found, at = {}, 0
    while at < len(fields):
        at += -at % 8
        code, length = fields[at], fields[at + 1]
        kind = fields[at + 2:at + 2 + length].decode()
        at += 3 + length
        if kind in ("s", "o"):
            at += -at % 4
            size = struct.unpack(fmt + "I", fields[at:at + 4])[0]
            value = fields[at + 4:at + 4 + size].decode()
            at += 5 + size
        elif kind == "g":
            size = fields[at]
            value = fields[at + 1:at + 1 + size].decode()
            at += 2 + size
        elif kind == "u":
            at += -at % 4
            value = struct.unpack(fmt + "I", fields[at:at + 4])[0]
            at += 4
        else:
            raise ValueError("unexpected header field type " + kind)
        found[code] = value
    return found


def answer(sock, serial):
    """Reads messages until the reply to `serial`: "ok" or the error's name."""
    while True:
        head = exactly(sock, 16)
        fmt = "<" if head[0:1] == b"l" else ">"
        body, _, length = struct.unpack(fmt + "III", head[4:16])
        rest = exactly(sock, length + -length % 8 + body)
        fields = header_fields(fmt, rest[:length])
        if fields.get(5) == serial:
            return fields.get(4, "ok") if head[1] == 3 else "ok"


def call(sock, serial, member, target):
    destination, path, interface = target
    sock.sendall(call_bytes(serial, member, destination, path, interface))
    return answer(sock, serial)


def connect():
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    path = dict(p.split("=", 1) for p in address.split(":", 1)[1].split(","))["path"]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    sock.sendall(b"\0AUTH EXTERNAL " + str(os.geteuid()).encode().hex().encode() + b"\r\n")
    line = b""
    while not line.endswith(b"\r\n"):
        line += exactly(sock, 1)
    if not line.startswith(b"OK "):
        raise RuntimeError("the bus refused: %r" % line)
    sock.sendall(b"BEGIN\r\n")
    call(sock, 1, "Hello", DBUS)
    return sock


def main():
    if sys.argv[1] == "--fd":
        sock = socket.socket(fileno=int(sys.argv[2]))
        print(call(sock, 3, "ConnectionInfo", BROKER), flush=True)
        return
    sock = connect()
    print(call(sock, 2, "ConnectionInfo", BROKER), flush=True)
    os.set_inheritable(sock.fileno(), True)
    os.execv(sys.argv[1], [sys.argv[1], os.path.abspath(__file__), "--fd", str(sock.fileno())])


if __name__ == "__main__":
    main()
