"""polkit for the review suite: a private system bus and polkitd, the shipped
review action as the install leaves it (naming the user as its owner), a
throwaway user, and a rules file that answers the review action for that user
only, as the test says at the moment (yes, no, or ask the user through an
agent). The user is in an active local login session as logind's state files
tell it, unless the test takes it out.

Must run as root inside a private mount namespace (enter_private_mounts):
polkitd reads its actions and rules from fixed folders, and polkit's agent
helper always dials the default system bus, so both are mounted over here and
nowhere else. Everything is removed on exit, processes by their pid.
"""
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
POLKIT_TESTS = os.path.join(SOURCE, "tests", "polkit")
SHIPPED_POLICY = os.path.join(SOURCE, "packaging", "polkit", "org.zarvopr.broker.policy")
POLKIT_OWNERS = os.path.join(SOURCE, "packaging", "polkit", "polkit-owners")
POLKITD = "/usr/lib/polkit-1/polkitd"
PYTHON = "/usr/bin/python3"
USER = "zarvopr-e2e-review-%d" % os.getpid()  # several checkouts may test at once
MARKER = "zarvopr review e2e test (throwaway)"
INSIDE = "ZARVOPR_REVIEW_PRIVATE_MOUNTS"
SYSTEM_SOCKET = "/run/dbus/system_bus_socket"

RULES = """// Answers the review action for the throwaway test user only, as the
// test last wrote in its answer file.
polkit.addRule(function(action, subject) {
  if (action.id != "org.zarvopr.broker.review" || subject.user != "%(user)s") {
    return polkit.Result.NOT_HANDLED;
  }
  var answer = polkit.spawn(["/bin/cat", "%(answer)s"]).trim();
  if (answer == "yes") return polkit.Result.YES;
  if (answer == "no") return polkit.Result.NO;
  if (answer == "auth") return polkit.Result.AUTH_SELF;
  return polkit.Result.NOT_HANDLED;
});
"""


def missing_tools():
    needed = [POLKITD, "/usr/bin/pkcheck", "/usr/bin/unshare", "/usr/sbin/useradd",
              "/usr/sbin/userdel", "/usr/sbin/chpasswd", "/usr/bin/dbus-daemon",
              "/usr/lib/polkit-1/polkit-agent-helper-1"]
    return [tool for tool in needed if not os.path.exists(tool)]


def enter_private_mounts():
    """Re-runs this script in a mount namespace of its own (once)."""
    if os.environ.get(INSIDE):
        return
    env = dict(os.environ)
    env[INSIDE] = "1"
    os.execve("/usr/bin/unshare", ["unshare", "--mount", "--propagation", "private",
                                   PYTHON] + sys.argv, env)


def start_time(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return int(stat.read().rsplit(") ", 1)[1].split()[19])


def wait_for(what, condition, limit=60):
    """Polls a condition; the limit only keeps a broken run from hanging."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.05)


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Agent:
    """tests/polkit/agent.py registered for one process; its log tells what
    polkit asked of the person at the machine."""

    def __init__(self, system, pid, mode):
        self.log_path = system.path("agent-%d-%d.log" % (pid, len(system.agents)))
        ready = self.log_path + ".ready"
        open(self.log_path, "w").close()
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(POLKIT_TESTS, "agent.py"), str(pid), str(start_time(pid)),
             str(system.user.pw_uid), mode, self.log_path, ready],
            env=system.environment(), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        system.agents.append(self)
        wait_for("the agent", lambda: os.path.exists(ready) or self.process.poll() is not None)
        if self.process.poll() is not None:
            raise RuntimeError("the agent did not register")

    def events(self, kind=None):
        with open(self.log_path) as log:
            events = [json.loads(line) for line in log if line.strip()]
        return [e for e in events if kind is None or e["event"] == kind]

    def stop(self):
        stop(self.process)


class PolkitSystem:
    def __init__(self):
        self.root = None
        self.user = None
        self.password = None
        self.processes = []
        self.agents = []
        self.mounts = []
        self.created_run_dbus = False
        self.created_run_systemd = False

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def environment(self):
        return {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
                "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + SYSTEM_SOCKET}

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="zarvopr-review-polkit-")
        os.chmod(self.root, 0o711)
        try:
            self._create_user()
            self._configure_polkit()
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _create_user(self):
        try:
            existing = pwd.getpwnam(USER)
        except KeyError:
            existing = None
        if existing is not None:
            if existing.pw_gecos != MARKER:
                raise RuntimeError("a user %s exists that this suite did not create" % USER)
            subprocess.run(["/usr/sbin/userdel", "-r", USER], stderr=subprocess.DEVNULL)
        home_parent = self.path("home")
        os.mkdir(home_parent, 0o711)
        subprocess.run(["/usr/sbin/useradd", "--create-home", "--home-dir",
                        os.path.join(home_parent, USER), "--shell", "/usr/sbin/nologin",
                        "--comment", MARKER, USER], check=True)
        self.user = pwd.getpwnam(USER)
        self.password = "pw-" + os.urandom(9).hex()
        subprocess.run(["/usr/sbin/chpasswd"], input="%s:%s\n" % (USER, self.password),
                       text=True, check=True)

    def _configure_polkit(self):
        actions = self.path("actions")
        shutil.copytree("/usr/share/polkit-1/actions", actions, symlinks=True)
        shutil.copy(SHIPPED_POLICY, actions)
        subprocess.run(["/bin/sh", POLKIT_OWNERS,
                        os.path.join(actions, os.path.basename(SHIPPED_POLICY)), USER], check=True)
        rules = self.path("rules.d")
        shutil.copytree("/etc/polkit-1/rules.d", rules, symlinks=True)
        self.answer_path = self.path("answer")
        self.answer("no")
        with open(os.path.join(rules, "10-zarvopr-review-e2e.rules"), "w") as out:
            out.write(RULES % {"user": USER, "answer": self.answer_path})
        for folder in (actions, rules):
            os.chmod(folder, 0o755)
        bus = self.path("run-dbus")
        os.mkdir(bus, 0o755)
        self._mount(actions, "/usr/share/polkit-1/actions")
        self._mount(rules, "/etc/polkit-1/rules.d")
        if not os.path.isdir("/run/dbus"):
            # The folder itself is outside the namespace: removed again on exit.
            os.makedirs("/run/dbus")
            self.created_run_dbus = True
        self._mount(bus, "/run/dbus")
        self.logind = self.path("run-systemd")
        for folder in ("users", "sessions"):
            os.makedirs(os.path.join(self.logind, folder), 0o755)
        if not os.path.isdir("/run/systemd"):
            os.makedirs("/run/systemd")
            self.created_run_systemd = True
        self._mount(self.logind, "/run/systemd")
        self.login_session(True)

    def _mount(self, source, target):
        subprocess.run(["/usr/bin/mount", "--bind", source, target], check=True)
        self.mounts.append(target)

    def _start(self):
        with open(os.path.join(POLKIT_TESTS, "system-bus.conf")) as source:
            config = source.read().replace("@SOCKET@", SYSTEM_SOCKET)
        with open(self.path("system-bus.conf"), "w") as out:
            out.write(config)
        self._spawn(["/usr/bin/dbus-daemon", "--config-file=" + self.path("system-bus.conf"),
                     "--nofork", "--nopidfile"], "system-bus.log")
        wait_for("the private system bus", lambda: os.path.exists(SYSTEM_SOCKET))
        self._spawn([POLKITD, "--no-debug"], "polkitd.log")
        wait_for("polkitd", self._polkit_up)

    def _spawn(self, command, log):
        with open(self.path(log), "w") as out:
            self.processes.append(subprocess.Popen(
                command, env=self.environment(), stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT))

    def _polkit_up(self):
        result = subprocess.run(
            ["/usr/bin/dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
             "/", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1"],
            env=self.environment(), capture_output=True, text=True)
        return "boolean true" in result.stdout

    # --- use ------------------------------------------------------------
    def answer(self, word):
        """What the rules answer from now on: yes, no or auth (ask the user)."""
        with open(self.answer_path, "w") as out:
            out.write(word + "\n")
        os.chmod(self.answer_path, 0o644)

    def login_session(self, active):
        """Puts the user in an active local session (a seat), or in none."""
        uid = self.user.pw_uid
        user_file = os.path.join(self.logind, "users", str(uid))
        session_file = os.path.join(self.logind, "sessions", "zt1")
        for stale in (user_file, session_file):
            if os.path.exists(stale):
                os.unlink(stale)
        if not active:
            return
        with open(user_file, "w") as out:
            out.write("NAME=%s\nSTATE=active\nDISPLAY=zt1\nSESSIONS=zt1\n" % USER)
        with open(session_file, "w") as out:
            out.write("UID=%d\nUSER=%s\nACTIVE=1\nSTATE=active\nREMOTE=0\nSEAT=seat0\n"
                      "TYPE=x11\nCLASS=user\n" % (uid, USER))

    def agent(self, pid, mode):
        """An agent for process pid: cancel, wait, or password (the user's own)."""
        if mode == "password":
            mode = "password:" + self.password
        return Agent(self, pid, mode)

    # --- tear-down ------------------------------------------------------
    def __exit__(self, *_):
        for agent in reversed(self.agents):
            agent.stop()
        for process in reversed(self.processes):
            stop(process)
        if self.user is not None:
            # A zombie of the user, not yet reaped, makes a plain userdel refuse.
            removed = subprocess.run(["/usr/sbin/userdel", "-r", USER], stderr=subprocess.DEVNULL)
            if removed.returncode != 0:
                subprocess.run(["/usr/sbin/userdel", "-r", "-f", USER], stderr=subprocess.DEVNULL)
        for target in reversed(self.mounts):
            subprocess.run(["/usr/bin/umount", target])
        if self.created_run_dbus:
            os.rmdir("/run/dbus")
        if self.created_run_systemd:
            os.rmdir("/run/systemd")
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
