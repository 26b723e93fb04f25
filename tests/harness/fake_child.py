#!/usr/bin/python3
"""A scriptable child process for the gh runner's tests.

Leading words that are not options (such as "api" or "auth", which the
runner looks at to pick its output cap) are ignored. Actions run in this
order: pid file, grandchild, stdin echo, environment and descriptor reports,
stderr and stdout bytes, early stdout close, sleep, exit.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid-file", help="write our pid here first")
    parser.add_argument("--stdout", type=int, default=0, help="bytes to write on stdout")
    parser.add_argument("--stderr", type=int, default=0, help="bytes to write on stderr")
    parser.add_argument("--text", help="text to write on stdout")
    parser.add_argument("--echo-stdin", action="store_true", help="copy stdin to stdout")
    parser.add_argument("--report", action="store_true",
                        help="print argv, cwd, environment and open descriptors as JSON")
    parser.add_argument("--ignore-term", action="store_true", help="ignore SIGTERM")
    parser.add_argument("--term-file", help="on SIGTERM, write this file and exit 143")
    parser.add_argument("--close-stdout", action="store_true",
                        help="close stdout (and stderr) before sleeping")
    parser.add_argument("--sleep", type=float, default=0, help="seconds to stay alive")
    parser.add_argument("--exit", type=int, default=0, help="exit status")
    parser.add_argument("--grandchild-pid-file",
                        help="start a child of our own that ignores SIGTERM, sleeps 30 s and "
                             "writes its pid here (waited for)")
    parser.add_argument("--grandchild-quiet", action="store_true",
                        help="give that child /dev/null for its streams instead of ours")
    options, _ = parser.parse_known_args()
    return options


def open_descriptors():
    # The listing's own descriptor is closed again once listdir returns.
    alive = []
    for name in os.listdir("/proc/self/fd"):
        try:
            os.fstat(int(name))
            alive.append(int(name))
        except OSError:
            pass
    return sorted(alive)


def start_grandchild(pid_file, quiet):
    streams = subprocess.DEVNULL if quiet else None
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "--ignore-term",
                      "--pid-file", pid_file, "--sleep", "30"],
                     stdin=subprocess.DEVNULL, stdout=streams, stderr=streams)
    while not os.path.exists(pid_file):
        time.sleep(0.01)


def write_bytes(fd, count):
    chunk = b"x" * 65536
    while count > 0:
        written = os.write(fd, chunk[:min(count, len(chunk))])
        count -= written


def main():
    options = parse()
    if options.ignore_term:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if options.term_file:
        def on_term(_signal, _frame):
            with open(options.term_file, "w") as marker:
                marker.write("term")
            os._exit(143)
        signal.signal(signal.SIGTERM, on_term)
    if options.pid_file:
        # Renamed into place: callers wait for the file to exist, then read it.
        partial = options.pid_file + ".partial"
        with open(partial, "w") as pid:
            pid.write(str(os.getpid()))
        os.rename(partial, options.pid_file)
    if options.grandchild_pid_file:
        start_grandchild(options.grandchild_pid_file, options.grandchild_quiet)
    if options.echo_stdin:
        os.write(1, sys.stdin.buffer.read())
    if options.report:
        report = {"argv": sys.argv, "cwd": os.getcwd(), "env": dict(os.environ),
                  "fds": open_descriptors()}
        os.write(1, json.dumps(report).encode())
    write_bytes(2, options.stderr)
    write_bytes(1, options.stdout)
    if options.text:
        os.write(1, options.text.encode())
    if options.close_stdout:
        os.close(1)
        os.close(2)
    deadline = time.monotonic() + options.sleep
    while time.monotonic() < deadline:
        time.sleep(min(0.05, max(0.0, deadline - time.monotonic())))
    os._exit(options.exit)


if __name__ == "__main__":
    main()
