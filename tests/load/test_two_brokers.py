#!/usr/bin/python3
"""Two brokers over one private folder approve the same revisions at once
while one of them is killed with SIGKILL (at a random moment, in the middle of
writing the ledger, and while its approval is at GitHub): no approval reaches
GitHub twice, every approval the dead broker had reserved ends uncertain in
the ledger, and nothing a killed writer left stays in the folder.

    test_two_brokers.py --broker PATH --client PATH

Needs root: user presence is a real polkitd on a private system bus whose
rule answers YES for a throwaway user, and everything else (both session
buses, both brokers, the fake GitHubs, the calling client) runs as that user,
so the private folder is the throwaway home's. Skips with a notice otherwise.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import load_support as support  # noqa: E402
from load_support import check  # noqa: E402

USER = "zarvopr-ldtest-%d" % os.getpid()  # several checkouts may test at once
MARKER = "zarvopr load test (throwaway)"
POLKITD = "/usr/lib/polkit-1/polkitd"
ROUNDS = 4
PER_ROUND = 4
# Confirmations of other pull requests that make every ledger write take long
# enough to be caught in the middle (about 4 MB).
SEED_ENTRIES = 2000
SEED_KEY_LENGTH = 1000
TEMPORARY = re.compile(r"/\.submission-ledger\.json\.[0-9A-F-]{36}\.tmp$")
REFERENCE_EPOCH = 978307200  # 2001-01-01, the ledger's dates count from there
REVIEW_DELAY = 1.0  # seconds GitHub takes to answer a review
RULE = """// The throwaway user's reviews are confirmed without a prompt.
polkit.addRule(function(action, subject) {
  if (action.id == "org.zarvopr.broker.review" && subject.user == "%s") {
    return polkit.Result.YES;
  }
});
"""


# --- as root: polkit, the user, the private mounts ----------------------------
class Machine:
    """What the outer part sets up, undone in reverse order by close()."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="zarvopr-two-brokers-")
        os.chmod(self.tmp, 0o755)
        self.mounted = []
        self.processes = []
        self.user_created = False
        self.created_run_dbus = False

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def bind(self, source, target):
        subprocess.run(["/usr/bin/mount", "--bind", source, target], check=True)
        self.mounted.append(target)

    def start(self, command, log):
        with open(self.path(log), "w") as out:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def user_pids(self, uid):
        found = []
        for pid in os.listdir("/proc"):
            try:
                if pid.isdigit() and os.stat("/proc/" + pid).st_uid == uid:
                    found.append(int(pid))
            except OSError:
                pass
        return found

    def close(self):
        if self.user_created:
            # Whatever the user's processes left behind (a broker whose bus
            # went away ends by itself; this is the last resort).
            uid = int(subprocess.run(["/usr/bin/id", "-u", USER], capture_output=True,
                                     text=True).stdout or -1)
            for pid in self.user_pids(uid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self.user_created:
            subprocess.run(["/usr/sbin/userdel", "-r", USER], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        for target in reversed(self.mounted):
            subprocess.run(["/usr/bin/umount", target])
        if self.created_run_dbus:
            os.rmdir("/run/dbus")
        shutil.rmtree(self.tmp, ignore_errors=True)


def set_up_polkit(machine):
    actions, rules = machine.path("actions"), machine.path("rules.d")
    shutil.copytree("/usr/share/polkit-1/actions", actions, symlinks=True)
    shutil.copy(os.path.join(SOURCE, "packaging", "polkit", "org.zarvopr.broker.policy"), actions)
    shutil.copytree("/etc/polkit-1/rules.d", rules, symlinks=True)
    with open(os.path.join(rules, "10-zarvopr-load-test.rules"), "w") as out:
        out.write(RULE % USER)
    os.chmod(rules, 0o755)
    machine.bind(actions, "/usr/share/polkit-1/actions")
    machine.bind(rules, "/etc/polkit-1/rules.d")
    # pkcheck dials the default system bus: here, the private one.
    bus = machine.path("bus")
    os.makedirs(bus)
    os.chmod(bus, 0o755)
    if not os.path.isdir("/run/dbus"):
        os.makedirs("/run/dbus")
        machine.created_run_dbus = True
    machine.bind(bus, "/run/dbus")
    socket = "/run/dbus/system_bus_socket"
    with open(os.path.join(SOURCE, "tests", "polkit", "system-bus.conf")) as source:
        config = source.read().replace("@SOCKET@", socket)
    with open(machine.path("system-bus.conf"), "w") as out:
        out.write(config)
    machine.start(["/usr/bin/dbus-daemon", "--config-file=" + machine.path("system-bus.conf"),
                   "--nofork", "--nopidfile"], "system-bus.log")
    support.wait_for(lambda: os.path.exists(socket), "the private system bus")
    machine.start([POLKITD, "--no-debug"], "polkitd.log")

    def polkit_up():
        result = subprocess.run(
            ["/usr/bin/dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1"],
            capture_output=True, text=True)
        return "boolean true" in result.stdout
    support.wait_for(polkit_up, "polkitd")


def outer(options):
    machine = Machine()
    try:
        set_up_polkit(machine)
        home = machine.path("home", USER)
        os.makedirs(os.path.dirname(home))
        subprocess.run(["/usr/sbin/useradd", "--create-home", "--home-dir", home, "--shell",
                        "/usr/sbin/nologin", "--comment", MARKER, USER], check=True)
        machine.user_created = True
        # The user runs copies: the build tree may not be open to it.
        binaries = machine.path("bin")
        os.makedirs(binaries)
        for name, path in (("zarvopr-broker", options.broker), ("zarvopr", options.client)):
            shutil.copy(path, os.path.join(binaries, name))
            os.chmod(os.path.join(binaries, name), 0o755)
        command = ["/usr/sbin/runuser", "-u", USER, "--", "/usr/bin/python3", os.path.abspath(__file__),
                   "--inner", "--broker", os.path.join(binaries, "zarvopr-broker"),
                   "--client", os.path.join(binaries, "zarvopr")]
        environment = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": home}
        result = subprocess.run(command, env=environment, cwd="/", timeout=240)
        return result.returncode
    finally:
        machine.close()


# --- as the throwaway user: the two worlds ------------------------------------
class Caller:
    """One client connection kept open: closing it would end the snapshot."""

    def __init__(self, world):
        import dbus
        self.dbus = dbus
        self.world = world
        self.bus = world.bus()

    def call(self, method, *args, signature=None):
        from broker_env import BUS_NAME, INTERFACE, OBJECT_PATH
        return self.bus.call_blocking(BUS_NAME, OBJECT_PATH, INTERFACE, method, signature,
                                      list(args), timeout=120)

    def tickets(self):
        page = json.loads(self.call("LoadInbox", "", "", False, signature="ssb"))
        return {row["number"]: row for row in page["rows"]}

    def approve(self, row):
        """'ok', the broker's failure, or the bus error when the broker is gone."""
        try:
            self.call("Review", row["id"], row["revision"], "approve", "", signature="ssss")
            return "ok"
        except self.dbus.DBusException as error:
            if error.get_dbus_name() == support.FAILURE:
                return error.get_dbus_message()
            return error.get_dbus_name()

    def close(self):
        self.bus.close()


def private_folder():
    import broker_env
    return broker_env.private_folder()


def seed_ledger():
    revision = "f" * 40
    entries, since = {}, {}
    for number in range(SEED_ENTRIES):
        key = "seed/%s#%d@%s" % ("s" * SEED_KEY_LENGTH, number, revision)
        entries[key] = "confirmed"
        since[key] = time.time() - REFERENCE_EPOCH
    os.makedirs(private_folder(), mode=0o700, exist_ok=True)
    with open(os.path.join(private_folder(), "submission-ledger.json"), "w") as out:
        json.dump({"entries": entries, "confirmedSince": since}, out)


def writing_ledger(pid):
    """Whether the process has a temporary of the ledger open."""
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in descriptors:
        try:
            if TEMPORARY.search(os.readlink("/proc/%d/fd/%s" % (pid, fd))):
                return True
        except OSError:
            pass
    return False


def stopped(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "T"


def frozen_mid_write(pid):
    """Stops the process if it is writing the ledger and leaves it stopped
    when it still is once stopped; True then."""
    if not writing_ledger(pid):
        return False
    os.kill(pid, signal.SIGSTOP)
    support.wait_for(lambda: stopped(pid), "the writer to stop", step=0.001)
    if writing_ledger(pid):
        return True
    os.kill(pid, signal.SIGCONT)
    return False


def temporaries():
    return [name for name in os.listdir(private_folder()) if name.endswith(".tmp")]


def ledger():
    try:
        with open(os.path.join(private_folder(), "submission-ledger.json")) as source:
            return json.load(source)
    except FileNotFoundError:
        return {"entries": {}}


def writer_of(pid):
    """The writer id whose lease the process holds, if it holds one."""
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        match = re.search(r"approval-writer-([0-9A-F-]{36})", target)
        if match:
            return match.group(1)
    return None


def approve_in_turn(caller, tickets, numbers, outcomes):
    for number in numbers:
        outcome = caller.approve(tickets[number])
        outcomes.append((number, outcome))
        if outcome.startswith("org.freedesktop.DBus.Error."):
            return  # the broker is gone


def review_posts(worlds):
    posts = {}
    for world in worlds:
        for request in world.requests():
            if request["method"] == "POST" and request["path"].endswith("/reviews"):
                body = request["body"]
                body = json.loads(body) if isinstance(body, str) else body
                key = (request["path"], body.get("commit_id"), body.get("event"))
                posts[key] = posts.get(key, 0) + 1
    return posts


def kill_broker(world, other_pid, when, step):
    """SIGKILLs the world's broker once `when()` says so; returns the ledger
    keys it had reserved and not settled at its death."""
    pid = world.broker_pid()
    support.wait_for(when, "the moment to kill", limit=60, step=step)
    os.kill(pid, signal.SIGKILL)
    support.wait_for(lambda: not support.alive(pid), "the killed broker to go")
    # Until its bus has seen it go, a call would still be routed to it.
    support.wait_for(lambda: world.broker_pid() is None, "the bus to release the name")
    survivor = writer_of(other_pid)
    state = ledger()
    owners = state.get("pendingOwners", {})
    return {key for key, entry in state["entries"].items()
            if entry == "pending" and owners.get(key) != survivor}


def inner(options):
    import demo_world
    import approval_scenario
    from broker_env import BrokerWorld

    python = os.path.realpath(sys.executable)

    def trusting(info):
        info["GHZarvoTrustedClients"].append(
            {"executable": python, "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"})
        return info

    runner = support.Runner()
    entries = approval_scenario.pulls(ROUNDS * PER_ROUND)
    scenario = approval_scenario.scenario(entries, REVIEW_DELAY)
    randomness = random.Random(os.getpid())
    dead_pending = set()
    outcomes = []
    mid_write_kills = []

    def world():
        return BrokerWorld(options.broker, options.client, scenario, demo_world.ACCOUNTS,
                           info=trusting)

    with world() as survivor, world() as victim:
        seed_ledger()
        keeper, doomed = Caller(survivor), Caller(victim)
        try:
            kept_tickets = keeper.tickets()
            keeper_pid = survivor.broker_pid()

            def round_(index):
                numbers = [number for number, _, _ in
                           entries[index * PER_ROUND:(index + 1) * PER_ROUND]]
                tickets = doomed.tickets()  # a new broker each round
                # The last round takes the rows from the other end, so that
                # the doomed broker certainly gets one to send.
                order = list(reversed(numbers))
                if index < ROUNDS - 1:
                    randomness.shuffle(order)
                threads = [
                    threading.Thread(target=approve_in_turn,
                                     args=(keeper, kept_tickets, numbers, outcomes)),
                    threading.Thread(target=approve_in_turn,
                                     args=(doomed, tickets, order, outcomes)),
                ]
                for thread in threads:
                    thread.start()
                if index == 0:
                    deadline = time.monotonic() + randomness.uniform(0.2, 6.0)

                    def when():
                        return time.monotonic() >= deadline
                elif index < ROUNDS - 1:
                    pid = victim.broker_pid()

                    def when():
                        if frozen_mid_write(pid):
                            mid_write_kills.append(index)
                            return True
                        return not threads[1].is_alive()
                else:
                    # Once for certain: while its approval is at GitHub.
                    sent = sum(review_posts([victim]).values())

                    def when():
                        return (sum(review_posts([victim]).values()) > sent
                                or not threads[1].is_alive())
                step = 0.02 if index == 0 or index == ROUNDS - 1 else 0
                dead_pending.update(kill_broker(victim, keeper_pid, when, step))
                for thread in threads:
                    thread.join(timeout=200)

            def case_rounds():
                for index in range(ROUNDS):
                    round_(index)
                # A last pass settles the ledger: every revision is approved,
                # reserved by a dead broker, or free to be approved once now.
                for number, _, _ in entries:
                    outcomes.append((number, keeper.approve(kept_tickets[number])))
                print("  outcomes: %s" % sorted(outcomes))
                print("  reserved by a dead broker: %d" % len(dead_pending))

            runner.run("%d rounds of concurrent approvals with a broker killed each round"
                       % ROUNDS, case_rounds)

            def case_never_twice():
                posts = review_posts([survivor, victim])
                print("  approvals sent: %d" % sum(posts.values()))
                twice = {key: count for key, count in posts.items() if count > 1}
                check(not twice, "sent more than once: %s" % twice)
                check(posts, "no approval was sent at all")
                check(all(event == "APPROVE" for _, _, event in posts), posts)

            def case_dead_writer_uncertain():
                check(dead_pending, "no kill caught a reserved approval")
                state = ledger()["entries"]
                wrong = {key: state.get(key) for key in dead_pending
                         if state.get(key) != "uncertain"}
                check(not wrong, "entries of a dead writer not uncertain: %s" % wrong)
                confirmed = [key for key, entry in state.items()
                             if entry == "confirmed" and not key.startswith("seed/")]
                check(confirmed, "no approval was confirmed")
                check(all(entry != "pending" for entry in state.values()),
                      "pending entries left: %s" % state)

            def case_killed_writer_leaves_nothing():
                print("  killed while writing the ledger in rounds %s" % mid_write_kills)
                check(mid_write_kills, "no kill caught a broker writing the ledger")
                # The last pass wrote the ledger after every kill.
                check(not temporaries(), "left in the private folder: %s" % temporaries())

            runner.run("no approval reaches GitHub twice", case_never_twice)
            runner.run("a broker killed while writing the ledger leaves nothing behind",
                       case_killed_writer_leaves_nothing)
            runner.run("every approval the dead broker reserved ends uncertain",
                       case_dead_writer_uncertain)

            def case_clean():
                reports = support.sanitizer_reports(victim)
                check(not reports, "".join(reports[:20]))
                support.check_clean_exit(survivor, keeper_pid)

            runner.run("the brokers leave no sanitizer report", case_clean)
            if runner.failed:
                for name, w in (("survivor", survivor), ("victim", victim)):
                    with open(os.path.join(w.root, "bus.log"), errors="replace") as log:
                        print("  --- %s bus log ---\n%s" % (name, "".join(log.readlines()[-30:])))
        finally:
            keeper.close()
            doomed.close()
    return runner.finish()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--inner", action="store_true")
    options = parser.parse_args()
    if options.inner:
        sys.path.insert(0, support.E2E)
        return inner(options)
    options.broker, options.client = map(os.path.abspath, (options.broker, options.client))
    if os.geteuid() != 0:
        print("two-broker tests skipped: they need root (a private polkitd and a throwaway "
              "user whose home holds the shared private folder)")
        print("0 passed, 0 failed")
        return 0
    for tool in (POLKITD, "/usr/bin/pkcheck", "/usr/sbin/useradd", "/usr/bin/unshare"):
        if not os.path.exists(tool):
            print("two-broker tests skipped: %s is not installed" % tool)
            print("0 passed, 0 failed")
            return 0
    # Private mounts for polkit's configuration and the system bus socket.
    if not os.environ.get("ZARVOPR_TWO_BROKERS_INSIDE"):
        environment = dict(os.environ, ZARVOPR_TWO_BROKERS_INSIDE="1")
        return subprocess.run(["/usr/bin/unshare", "--mount", "--propagation", "private",
                               sys.executable, os.path.abspath(__file__), "--broker",
                               options.broker, "--client", options.client],
                              env=environment).returncode
    try:
        return outer(options)
    except Exception:  # noqa: BLE001 - a broken set-up is one failed case
        import traceback
        traceback.print_exc()
        print("FAIL setting up polkit and the throwaway user")
        print("0 passed, 1 failed")
        return 1


if __name__ == "__main__":
    sys.exit(main())
