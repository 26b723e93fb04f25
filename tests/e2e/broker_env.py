"""A private world for the broker: its own session bus with an activation file
for the built broker, the fake GitHub of the test harness behind the gh
wrapper, and an Info.json trusting the built client.

    with BrokerWorld(broker, client, scenario, accounts) as world:
        world.client("status")          # runs the zarvopr client
        world.call("ConnectionInfo")    # calls the bus directly (python3-dbus)

Everything lives in one temporary folder and is removed afterwards; the bus
daemon and the fake GitHub are stopped by their process ids.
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
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
HARNESS = os.path.join(SOURCE, "tests", "harness")
sys.path.insert(0, HARNESS)

from fake_github import FakeGitHub  # noqa: E402

BUS_NAME = "org.zarvopr.Broker"
OBJECT_PATH = "/org/zarvopr/Broker"
INTERFACE = "org.zarvopr.Broker1"
HOST = "github.localhost"

GOOD_INFO = {
    "GHZarvoApplicationIdentifier": "org.zarvopr.Client",
    "GHZarvoTeamIdentifier": "ZARVOPR000",
}

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  {limits}
  <policy context="default">
    {users}
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def session_limits():
    """The limits of the desktop session bus as Debian installs it (a message
    may be up to 128 MiB, a connection may wait for 50 000 replies), rather
    than dbus-daemon's far smaller defaults."""
    import re
    try:
        with open("/usr/share/dbus-1/session.conf") as source:
            return "\n  ".join(re.findall(r"<limit name=\"[a-z_]+\">\d+</limit>", source.read()))
    except OSError:
        return ""


def accounts_fixture(accounts):
    """accounts: [(login, token)], the first one active."""
    return {"hosts": {HOST: [
        {"login": login, "active": index == 0, "state": "success", "token": token}
        for index, (login, token) in enumerate(accounts)]}}


# The broker keeps its private folder in the real home of the user it runs as,
# and still reads the folder of earlier versions there. Worlds that run as the
# current user set both aside while they run and put them back afterwards, so
# a test never reads or clobbers a developer's own followed repositories or
# ledger. Worlds of one process share one folder (the two-broker tests rely on
# that); ctest runs the suites one at a time.
_private = {"depth": 0, "stashes": []}


def private_folder(home=None):
    """The broker's private folder in `home` (default: the real home)."""
    home = home or pwd.getpwuid(os.getuid()).pw_dir
    return os.path.join(home, ".local", "state", "zarvopr-broker")


def earlier_private_folder(home=None):
    """Where earlier versions kept the private folder."""
    home = home or pwd.getpwuid(os.getuid()).pw_dir
    return os.path.join(home, "Library", "Application Support", "ZarvoPRBroker")


def _enter_private_folder():
    if _private["depth"] == 0:
        stashes = []
        for folder in (private_folder(), earlier_private_folder()):
            stash = None
            if os.path.lexists(folder):
                stash = "%s.test-stash-%d" % (folder, os.getpid())
                os.rename(folder, stash)
            stashes.append((folder, stash))
        _private["stashes"] = stashes
    _private["depth"] += 1


def _leave_private_folder():
    _private["depth"] -= 1
    if _private["depth"] > 0:
        return
    for folder, stash in _private["stashes"]:
        shutil.rmtree(folder, ignore_errors=True)
        if stash is not None:
            os.rename(stash, folder)


def rerun_as_throwaway_user(script, argv, name):
    """Runs `script` again, with --as-throwaway-user and `argv`, as a new user
    whose home is a temporary folder, so that the broker it starts keeps its
    private folder there; removes the user and the folder afterwards and
    returns the script's exit status."""
    folder = tempfile.mkdtemp(prefix="zarvopr-%s-" % name)
    os.chmod(folder, 0o755)
    user = "zarvopr-%s-%d" % (name, os.getpid())
    home = os.path.join(folder, "home")
    subprocess.run(["/usr/sbin/useradd", "--create-home", "--home-dir", home,
                    "--shell", "/usr/sbin/nologin", user], check=True)
    try:
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8"}
        return subprocess.run(["/usr/sbin/runuser", "-u", user, "--",
                               os.path.realpath(sys.executable), os.path.abspath(script),
                               "--as-throwaway-user"] + argv, env=env).returncode
    finally:
        subprocess.run(["/usr/sbin/userdel", user], check=False)
        shutil.rmtree(folder, ignore_errors=True)


class CaseRunner:
    """Runs the cases of a suite one at a time: prints "name: PASS", or
    "name: FAIL" with the traceback, and at the end "N passed, M failed"."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def run(self, name, case, *args):
        try:
            case(*args)
        except Exception:  # noqa: BLE001 - every failure of a case is reported the same way
            self.failed += 1
            print("%s: FAIL" % name)
            traceback.print_exc(file=sys.stdout)
        else:
            self.passed += 1
            print("%s: PASS" % name)
        sys.stdout.flush()

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failed), flush=True)
        return 1 if self.failed else 0


class BrokerWorld:
    def __init__(self, broker, client, scenario, accounts, info=None,
                 other_users=False, gh_present=True, services=None, run_as=None,
                 gh=os.path.join(HARNESS, "bin", "gh"), host_option=True, desktop_limits=False):
        self.broker = broker
        self.client_path = client
        self.scenario = scenario
        self.accounts = accounts
        self.info = info
        self.other_users = other_users
        self.gh_present = gh_present
        self.gh = gh  # what the broker finds as gh: the test wrapper, or a real gh
        self.services = services  # a folder of activation files instead of our own
        self.host_option = host_option  # our activation file names the host
        self.desktop_limits = desktop_limits  # the session bus's limits, see session_limits()
        # A user name: the bus (and so the broker it starts) and the client run
        # as that user, whose real home then holds the broker's private folder.
        self.run_as = pwd.getpwnam(run_as) if run_as else None
        self.root = None
        self.fake = None
        self.daemon = None
        self.address = None

    # --- set-up ---------------------------------------------------------
    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="zarvopr-world-")
        self._guards_private = self.run_as is None
        if self._guards_private:
            _enter_private_folder()
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        self.fake = FakeGitHub(self.scenario, os.path.join(self.root, "github.log"))
        self.fake.start()
        self.config_dir = self._path("gh-config")
        os.makedirs(self.config_dir)
        self.write_accounts(self.accounts)
        self.bin_dir = self._path("bin")
        os.makedirs(self.bin_dir)
        if self.gh_present:
            os.symlink(self.gh, os.path.join(self.bin_dir, "gh"))
        # The runtime folder a session has (gh reaches the keyring through
        # the bus; the keyring daemon keeps its sockets here).
        self.runtime_dir = self._path("runtime")
        os.mkdir(self.runtime_dir, 0o700)
        info = dict(GOOD_INFO)
        info["GHZarvoTrustedClients"] = [{"executable": os.path.realpath(self.client_path),
                                          "identifier": "org.zarvopr.Client",
                                          "team": "ZARVOPR000"}]
        if self.info is not None:
            info = self.info(info) if callable(self.info) else self.info
        self.info_path = self._path("Info.json")
        with open(self.info_path, "w") as out:
            json.dump(info, out)
        if self.run_as is not None:
            self._hand_over(self.root)
        self._start_bus()

    def _hand_over(self, top):
        for folder, names, files in os.walk(top):
            for name in [folder] + [os.path.join(folder, n) for n in names + files]:
                os.lchown(name, self.run_as.pw_uid, self.run_as.pw_gid)

    def as_user(self):
        """subprocess options that run a child as run_as (none without it)."""
        if self.run_as is None:
            return {}
        return {"user": self.run_as.pw_uid, "group": self.run_as.pw_gid, "extra_groups": []}

    def _path(self, *parts):
        return os.path.join(self.root, *parts)

    def write_accounts(self, accounts):
        fixture = accounts if isinstance(accounts, dict) else accounts_fixture(accounts)
        with open(os.path.join(self.config_dir, "zarvopr-test-accounts.json"), "w") as out:
            json.dump(fixture, out)

    def _start_bus(self):
        services = self.services
        if services is None:
            services = self._path("services")
            os.makedirs(services)
            host = " --github-host " + HOST if self.host_option else ""
            with open(os.path.join(services, BUS_NAME + ".service"), "w") as out:
                out.write("[D-BUS Service]\nName=%s\nExec=%s%s --info %s\n"
                          % (BUS_NAME, self.broker, host, self.info_path))
        users = '<allow user="*"/>' if self.other_users else ""
        self.socket = self._path("bus")
        config = self._path("bus.conf")
        with open(config, "w") as out:
            out.write(BUS_CONFIG.format(socket=self.socket, services=services, users=users,
                                        limits=session_limits() if self.desktop_limits else ""))
        if self.other_users:
            os.chmod(self.root, 0o755)
        self._log = open(self._path("bus.log"), "w")
        self.daemon = subprocess.Popen(
            ["/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
             "--print-address=1"],
            stdout=subprocess.PIPE, stderr=self._log, env=self.service_environment(),
            **self.as_user())
        self.address = self.daemon.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")

    def service_environment(self):
        """What the bus hands to the broker it starts."""
        env = {
            # Only the wrapper: /usr/bin holds the real gh, which the broker
            # would otherwise find when the wrapper is left out.
            "PATH": self.bin_dir,
            "HTTP_PROXY": self.fake.proxy_url,
            "HTTPS_PROXY": self.fake.proxy_url,
            "GH_CONFIG_DIR": self.config_dir,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "LANG": "C.UTF-8",
        }
        if self.run_as is not None:
            env["HOME"] = self.run_as.pw_dir
        elif "HOME" in os.environ:
            env["HOME"] = os.environ["HOME"]
        return env

    # --- use ------------------------------------------------------------
    def client_environment(self):
        env = {"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": self.address,
               "XDG_CACHE_HOME": self._path("client-cache"), "LANG": "C.UTF-8",
               "HOME": self._path()}
        return env

    def client(self, *args, stdin=None, user=None, executable=None):
        command = [executable or self.client_path] + list(args)
        if user:
            command = ["/usr/sbin/runuser", "-u", user, "--"] + command
        return subprocess.run(command, env=self.client_environment(), input=stdin,
                              capture_output=True, text=True, timeout=120,
                              **({} if user else self.as_user()))

    def bus(self):
        import dbus
        return dbus.bus.BusConnection(self.address)

    def broker_pid(self):
        import dbus
        bus = self.bus()
        try:
            return int(bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                         "s", [BUS_NAME]))
        except dbus.DBusException:
            return None
        finally:
            bus.close()

    def _stop_broker(self):
        # Ended before the bus so that it never writes after the private folder
        # has been put back.
        try:
            pid = self.broker_pid()
        except Exception:
            pid = None
        if pid is None:
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def requests(self):
        return self.fake.requests()

    # --- tear-down ------------------------------------------------------
    def __exit__(self, *_):
        if self.daemon is not None:
            self._stop_broker()
            self.daemon.send_signal(signal.SIGTERM)
            try:
                self.daemon.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
            self.daemon.stdout.close()
            self._log.close()
        if self.fake is not None:
            self.fake.stop()
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
            if self._guards_private:
                _leave_private_folder()
            self.root = None
