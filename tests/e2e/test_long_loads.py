#!/usr/bin/python3
"""Large and long inbox loads end to end: the largest repository-mode page
arriving whole at python3-dbus and at `zarvopr inbox --json`, a load slower
than the bus's 25-second default finishing in `zarvopr inbox` with its
progress shown, the progress signal reaching only the calling client, and
Ctrl-C cancelling a load cleanly.

    test_long_loads.py --broker PATH --client PATH [WORD...]

gh is bench/fake-gh answering from files (tests/e2e/maximal_inbox.py), so
that hundreds of gh runs cost milliseconds each, or a fixed latency.
"""
import argparse
import contextlib
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_world  # noqa: E402
import maximal_inbox  # noqa: E402
from broker_env import BUS_NAME, INTERFACE, OBJECT_PATH, CaseRunner  # noqa: E402
import test_inbox as inbox_suite  # noqa: E402
from test_inbox import World, trusting_python  # noqa: E402

BROKER = CLIENT = None
T = unittest.TestCase()
# The bus's own default reply time-out, which a client used to give up at.
BUS_DEFAULT_TIMEOUT = 25


def new_world():
    return World(BROKER, CLIENT, demo_world.scenario(), demo_world.ACCOUNTS,
                 info=trusting_python, gh_present=False)


def call(world, method, signature, *args):
    return inbox_suite.call(world, method, signature, *args, timeout=900)


def follow(world, repositories):
    call(world, "SetRepositories", "asss", repositories, "", "")


@contextlib.contextmanager
def slow_world(repositories, latency):
    """A world following `repositories` of one pull request each, whose gh
    then takes `latency` seconds for every API call; yields it and the folder
    its gh answers from."""
    with new_world() as world:
        folder = maximal_inbox.answer_from_files(world)
        maximal_inbox.fill(folder, repositories, pulls=1)
        follow(world, repositories)
        maximal_inbox.set_latency(folder, latency)
        yield world, folder


@contextlib.contextmanager
def inbox_under_way():
    """`zarvopr inbox` on a terminal, once its load of 8 repositories, 4 s a
    gh call, has begun; yields the world, its gh folder and the terminal."""
    repositories = ["octo-org/repo-%d" % index for index in range(8)]
    with slow_world(repositories, 4) as (world, folder):
        terminal = Terminal(world, "inbox")
        T.assertTrue(terminal.wait_for("0 of 8 repositories", 30), terminal.screen())
        yield world, folder, terminal


def digest(text):
    """Row count, checks per row and a digest of the rows without their ids
    (fresh on every load)."""
    hasher = hashlib.sha256()
    counts = []

    def each(row):
        counts.append(len(row["checks"]))
        row.pop("id")
        hasher.update(json.dumps(row, sort_keys=True).encode())

    page = maximal_inbox.scan_page(text, each)
    return page, counts, hasher.hexdigest()


class Terminal:
    """The client with its stderr on a pseudo-terminal, as a person runs it;
    everything written there is collected."""

    def __init__(self, world, *args):
        master, slave = os.openpty()
        self.process = subprocess.Popen([CLIENT] + list(args), env=world.client_environment(),
                                        stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        self.master = master
        self.chunks = []
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # EIO once the client has closed the terminal
                break
            if not chunk:
                break
            self.chunks.append(chunk)

    def screen(self):
        return b"".join(self.chunks).decode(errors="replace")

    def wait_for(self, text, seconds):
        deadline = time.monotonic() + seconds
        while text not in self.screen() and time.monotonic() < deadline:
            time.sleep(0.1)
        return text in self.screen()

    def finish(self, seconds):
        stdout, _ = self.process.communicate(timeout=seconds)
        self.reader.join()
        os.close(self.master)
        return self.process.returncode, stdout.decode()


# --- cases ----------------------------------------------------------------------

def test_the_largest_page_arrives_whole():
    """20 repositories x 500 pull requests x 50 checks: about 200 MB, more
    than one bus message holds."""
    with new_world() as world:
        folder = maximal_inbox.answer_from_files(world)
        maximal_inbox.fill(folder)
        names = maximal_inbox.repository_names()
        follow(world, names)

        started = time.monotonic()
        reply = call(world, "LoadInbox", "ssb", "", "", False)
        T.assertIsInstance(reply, dbus.types.UnixFd)
        with os.fdopen(reply.take(), "rb") as source:
            text = source.read().decode()
        T.assertGreater(len(text), 128 * 1024 * 1024)
        page, counts, rows = digest(text)
        del text
        T.assertEqual(page["repositories"], sorted(names))
        # Five full pages of a repository may hide more.
        T.assertEqual(page["limit"], {})
        T.assertEqual(counts, [maximal_inbox.CONTEXTS] * (len(names) * maximal_inbox.PULLS))

        # The broker spaces loads 10 s apart.
        time.sleep(max(0, started + 10.5 - time.monotonic()))
        result = subprocess.run([CLIENT, "inbox", "--json"], env=world.client_environment(),
                                capture_output=True, text=True, timeout=600)
        T.assertEqual(result.returncode, 0, result.stderr)
        T.assertEqual(digest(result.stdout)[1:], (counts, rows))


def test_a_load_longer_than_the_bus_default_finishes_with_progress():
    repositories = ["octo-org/repo-%d" % index for index in range(8)]
    # 4 repositories at a time, each a listing and a batch, after the viewer:
    # five calls of 6 s in a row.
    with slow_world(repositories, 6) as (world, _):
        started = time.monotonic()
        terminal = Terminal(world, "inbox")
        status, stdout = terminal.finish(300)
        elapsed = time.monotonic() - started
        screen = terminal.screen()
        T.assertEqual(status, 0, screen)
        T.assertGreater(elapsed, BUS_DEFAULT_TIMEOUT)
        for repository in repositories:
            T.assertIn(repository + "#1", stdout)
        # Elapsed seconds tick, repositories are counted, and the line is gone at the end.
        T.assertRegex(screen, r"Loading inbox… [0-9] of 8 repositories, 2[0-9] s")
        T.assertIn("4 of 8 repositories,", screen)
        T.assertTrue(screen.endswith("\r\033[K"), repr(screen[-80:]))


def test_progress_reaches_only_the_calling_client():
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    repositories = ["octo-org/repo-%d" % index for index in range(6)]
    with slow_world(repositories, 0.3) as (world, _):
        loop = GLib.MainLoop()
        heard = {"caller": [], "other": []}
        connections = {name: dbus.bus.BusConnection(world.address,
                                                    mainloop=DBusGMainLoop())
                       for name in heard}
        for name, connection in connections.items():
            connection.add_signal_receiver(
                lambda done, total, name=name: heard[name].append((int(done), int(total))),
                signal_name="LoadProgress", dbus_interface=INTERFACE, path=OBJECT_PATH)
        outcome = {}

        def answered(page):
            outcome["page"] = json.loads(page)
            loop.quit()

        def failed(error):
            outcome["error"] = error
            loop.quit()

        connections["caller"].call_async(BUS_NAME, OBJECT_PATH, INTERFACE, "LoadInbox", "ssb",
                                         ["", "", False], answered, failed, timeout=120)
        GLib.timeout_add_seconds(120, loop.quit)
        loop.run()
        # Signals sent before the reply are delivered before it.
        for connection in connections.values():
            connection.close()
        T.assertNotIn("error", outcome)
        T.assertEqual(len(outcome["page"]["rows"]), len(repositories))
        total = len(repositories)
        T.assertEqual(heard["caller"], [(done, total) for done in range(total + 1)])
        T.assertEqual(heard["other"], [])


def test_ctrl_c_cancels_the_load_cleanly():
    with inbox_under_way() as (world, folder, terminal):
        interrupted = time.time()
        terminal.process.send_signal(signal.SIGINT)
        status, stdout = terminal.finish(10)
        T.assertLess(time.time() - interrupted, 5)
        screen = terminal.screen()
        T.assertEqual(status, 1)
        T.assertEqual(stdout, "")
        T.assertTrue(screen.endswith("\r\033[KX cancelled\r\n"), repr(screen[-80:]))

        # The broker stops the load: no gh run begins after the interrupt.
        time.sleep(2 * 4 + 2)
        later = [c for c in maximal_inbox.calls(folder) if c[1] > interrupted + 0.5]
        T.assertEqual(later, [])
        # And serves the next client as before.
        maximal_inbox.set_latency(folder, 0)
        page = json.loads(call(world, "LoadInbox", "ssb", "", "", False))
        T.assertEqual(len(page["rows"]), 8)


def test_a_broker_that_ends_ends_the_wait():
    """Calls have no deadline: the bus answers them when the broker goes."""
    with inbox_under_way() as (world, _, terminal):
        ended = time.monotonic()
        os.kill(world.broker_pid(), signal.SIGKILL)
        status, _ = terminal.finish(10)
        T.assertLess(time.monotonic() - ended, 5)
        T.assertEqual(status, 1)
        T.assertIn("X the broker stopped before it answered", terminal.screen())


def test_the_interface_description_is_what_the_broker_exports():
    import xml.etree.ElementTree as ElementTree

    def members(root):
        interface = next(i for i in root.iter("interface") if i.get("name") == INTERFACE)
        return {(kind, m.get("name")): [(a.get("type"), a.get("direction", "out"))
                                        for a in m.iter("arg")]
                for kind in ("method", "signal") for m in interface.iter(kind)}

    shipped = ElementTree.parse(os.path.join(os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))), "packaging", "dbus",
        "org.zarvopr.Broker1.xml")).getroot()
    with new_world() as world:
        bus = world.bus()
        try:
            exported = bus.call_blocking(BUS_NAME, OBJECT_PATH,
                                         "org.freedesktop.DBus.Introspectable", "Introspect", "",
                                         [], timeout=60)
            # LoadInbox is taken before sd-bus's table: arguments are checked the same.
            try:
                bus.call_blocking(BUS_NAME, OBJECT_PATH, INTERFACE, "LoadInbox", "ss", ["", ""],
                                  timeout=60)
                wrong = None
            except dbus.DBusException as error:
                wrong = error.get_dbus_name()
        finally:
            bus.close()
    T.assertEqual(members(ElementTree.fromstring(str(exported))), members(shipped))
    T.assertEqual(wrong, "org.freedesktop.DBus.Error.InvalidArgs")


# --- running ------------------------------------------------------------------
CASES = [
    test_the_largest_page_arrives_whole,
    test_a_load_longer_than_the_bus_default_finishes_with_progress,
    test_progress_reaches_only_the_calling_client,
    test_ctrl_c_cancels_the_load_cleanly,
    test_a_broker_that_ends_ends_the_wait,
    test_the_interface_description_is_what_the_broker_exports,
]


PRIVATE_HOME = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                            "harness", "private-home")


def run_apart(cases):
    """Runs each case in a process of its own with an empty home of its own
    (each follows its own repositories), all at once: most of them wait on
    a slow gh. Prints their reports in order; returns the failures."""
    env = {k: v for k, v in os.environ.items() if k != "ZARVOPR_PRIVATE_HOME"}
    children = [(case, subprocess.Popen(
        [PRIVATE_HOME, sys.executable, os.path.abspath(__file__), "--broker", BROKER,
         "--client", CLIENT, "--one", case.__name__],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
        for case in cases]
    failed = 0
    for case, child in children:
        output, _ = child.communicate()
        sys.stdout.write("".join(line + "\n" for line in output.splitlines()
                                 if not re.match(r"\d+ passed, \d+ failed$", line)))
        failed += child.returncode != 0
    print("%d passed, %d failed" % (len(cases) - failed, failed), flush=True)
    return 1 if failed else 0


def main():
    global BROKER, CLIENT
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--one", help="run this case here (run_apart's children)")
    parser.add_argument("only", nargs="*", help="run only the cases whose names hold a word")
    options = parser.parse_args()
    BROKER, CLIENT = os.path.abspath(options.broker), os.path.abspath(options.client)

    def wanted(case):
        if options.one:
            return case.__name__ == options.one
        return not options.only or any(word in case.__name__ for word in options.only)

    cases = [case for case in CASES if wanted(case)]
    # A home of each case's own takes a mount namespace: root only.
    if not options.one and os.geteuid() == 0 and len(cases) > 1:
        return run_apart(cases)
    runner = CaseRunner()
    for case in cases:
        runner.run(case.__name__, case)
    return runner.finish()


if __name__ == "__main__":
    sys.exit(main())
