"""Shared pieces of the load and fault suites: a tiny case runner that prints
"N passed, M failed", views of a process from /proc, and the search for a
secret in files and processes."""
import json
import os
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(HERE), "e2e")
sys.path.insert(0, E2E)

FAILURE = "org.zarvopr.Broker1.Failure"
RECORD_PREFIXES = ("ZarvoPR.connection.v1:", "ZarvoPR.throttle.v1:", "ZarvoPR.cli.v1:")
ISSUE_NAME = re.compile(r"^[a-z][A-Za-z]{2,60}$")


# The suites share the end-to-end runner and its output.
from broker_env import CaseRunner as Runner  # noqa: E402,F401


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_for(predicate, what, limit=60.0, step=0.1):
    """Polls a condition; a bound on the wait, never a measured duration."""
    deadline = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(step)


# --- a process seen from outside ---------------------------------------------
def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def status_kib(pid, key):
    """A size line of /proc/PID/status, such as VmRSS or VmHWM (the peak)."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (key, pid))


def resident_kib(pid):
    return status_kib(pid, "VmRSS")


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as listing:
                found += [int(child) for child in listing.read().split()]
        except OSError:
            pass
    return found


def sanitized(pid):
    """AddressSanitizer holds freed memory in quarantine, so resident size
    says nothing about leaks there; LeakSanitizer's report at exit does."""
    with open("/proc/%d/maps" % pid) as maps:
        return "libasan" in maps.read()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def sanitizer_reports(world):
    with open(os.path.join(world.root, "bus.log"), errors="replace") as log:
        return [line for line in log if "Sanitizer" in line or "runtime error" in line]


def check_clean_exit(world, pid):
    """The broker ends on SIGTERM without a sanitizer's report in its log."""
    os.kill(pid, signal.SIGTERM)
    wait_for(lambda: not alive(pid), "the broker to end")
    reports = sanitizer_reports(world)
    check(not reports, "".join(reports[:20]))


# --- where a secret may and may not be ----------------------------------------
def read_proc(pid, name):
    try:
        with open("/proc/%s/%s" % (pid, name), "rb") as source:
            return source.read()
    except OSError:
        return b""


def is_gh_api(argv):
    # The test wrapper runs under its interpreter until it execs the real gh.
    if argv and os.path.basename(argv[0]).startswith(b"python"):
        argv = argv[1:]
    return len(argv) > 1 and os.path.basename(argv[0]) == b"gh" and argv[1] == b"api"


class ProcessSampler:
    """Scans every process's command line, and every environment but that of
    a gh api child (whose GH_TOKEN is the one sanctioned place), for secrets."""

    def __init__(self, secrets):
        self.secrets = [s.encode() for s in secrets]
        self.samples = 0
        self.gh_api_seen = 0
        self.leaks = []

    def sample(self):
        self.samples += 1
        for pid in os.listdir("/proc"):
            if pid.isdigit() and int(pid) != os.getpid():
                self.sample_process(pid)

    def sample_process(self, pid):
        before = read_proc(pid, "cmdline").split(b"\0")
        environ = read_proc(pid, "environ")
        after = read_proc(pid, "cmdline").split(b"\0")
        if is_gh_api(before) or is_gh_api(after):
            self.gh_api_seen += 1
        for secret in self.secrets:
            for argv in (before, after):
                if secret in b"\0".join(argv):
                    self.leaks.append(("cmdline", pid, argv[:3]))
            # A process caught inside execve shows no command line yet; it is
            # judged again by the next sample if it lives on.
            if (secret in environ and after != [b""] and not is_gh_api(before)
                    and not is_gh_api(after)):
                self.leaks.append(("environ", pid, after[:3]))


def scan_tree(root, secrets, allowed):
    """Paths under root holding a secret, except where `allowed(path, text)`
    says the occurrences are the sanctioned ones."""
    leaks = []
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as source:
                    text = source.read().decode("utf-8", "replace")
            except OSError:
                continue
            if any(s in text for s in secrets) and not allowed(path, text):
                leaks.append(path)
    return leaks


def github_log_clean(text, secrets):
    """The fake GitHub's log may hold a token only as the Authorization header."""
    for line in text.splitlines():
        entry = json.loads(line)
        header = entry.get("headers", {}).pop("authorization", None)
        if header is not None and header.split(" ")[-1] not in secrets and any(
                s in header for s in secrets):
            return False
        if any(s in json.dumps(entry) for s in secrets):
            return False
    return True


def invocations_clean(text, secrets):
    """The gh wrapper records each child's argv and environment: a token may
    appear only as GH_TOKEN of a gh api command, never in any argv."""
    for line in text.splitlines():
        entry = json.loads(line)
        argv, env = entry["argv"], dict(entry["env"])
        if any(s in " ".join(argv) for s in secrets):
            return False
        token = env.pop("GH_TOKEN", None)
        if token is not None and argv[1:2] != ["api"]:
            return False
        if any(s in json.dumps(env) for s in secrets):
            return False
    return True


def outcome_is_known(outcome):
    return outcome == "ok" or outcome in RECORD_PREFIXES or bool(ISSUE_NAME.match(outcome))
