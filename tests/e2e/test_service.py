#!/usr/bin/python3
"""The broker end to end: a private session bus starts the built broker on
demand, callers speak its D-Bus interface (python3-dbus, and the zarvopr
client), and the broker runs the real gh through the test wrapper against the
fake GitHub.

    test_service.py --broker PATH --client PATH
"""
import argparse
import contextlib
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_world  # noqa: E402
from broker_env import BUS_NAME, INTERFACE, OBJECT_PATH, BrokerWorld  # noqa: E402

BROKER = CLIENT = BUILD = None
FAILURE = "org.zarvopr.Broker1.Failure"
PYTHON = os.path.realpath(sys.executable)


def trusting_python(info):
    """Lets this test's own interpreter call the interface directly."""
    info["GHZarvoTrustedClients"].append(
        {"executable": PYTHON, "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"})
    return info


def world(scenario=None, accounts=None, **options):
    options.setdefault("info", trusting_python)
    return BrokerWorld(BROKER, CLIENT, scenario or demo_world.scenario(),
                       demo_world.ACCOUNTS if accounts is None else accounts, **options)


def call(w, method, *args, signature=None, timeout=60):
    bus = w.bus()
    try:
        return bus.call_blocking(BUS_NAME, OBJECT_PATH, INTERFACE, method, signature,
                                 list(args), timeout=timeout)
    finally:
        bus.close()


def failure_of(w, method, *args, signature=None):
    try:
        call(w, method, *args, signature=signature)
    except dbus.DBusException as error:
        return error.get_dbus_name(), error.get_dbus_message()
    return None


def once_not_busy(attempt):
    deadline = time.monotonic() + 60
    while True:
        try:
            result = attempt()
        except dbus.DBusException as error:
            if error.get_dbus_message() != "busy" or time.monotonic() > deadline:
                raise
        else:
            if result != (FAILURE, "busy") or time.monotonic() > deadline:
                return result
        time.sleep(0.1)


class Accounts(unittest.TestCase):
    def test_connection_info_and_accounts(self):
        with world() as w:
            summary = json.loads(call(w, "ConnectionInfo"))
            self.assertEqual(summary["account"], "octocat")
            self.assertEqual(summary["accountID"], demo_world.VIEWER["node_id"])
            self.assertEqual(summary["backend"], "gh-cli-v6")
            self.assertTrue(summary["cliPath"].endswith("/bin/gh"))
            choices = json.loads(call(w, "AvailableAccounts"))
            self.assertEqual(sorted(choices["logins"]), ["hubot", "octocat"])
            self.assertEqual(choices["active"], "octocat")
            # The bound token reached GitHub, and only as a header.
            self.assertEqual(w.requests()[0]["headers"]["authorization"],
                             "token gho_demo_octocat")

    def test_select_account(self):
        with world() as w:
            summary = json.loads(call(w, "SelectAccount", "OCTOCAT", "", signature="ss"))
            self.assertEqual(summary["account"], "octocat")
            # GitHub reports octocat's node id for hubot's token too.
            code, message = failure_of(w, "SelectAccount", "hubot", "", signature="ss")
            self.assertEqual(code, FAILURE)
            self.assertTrue(message.startswith("ZarvoPR.cli.v1:"), message)
            self.assertEqual(json.loads(message[len("ZarvoPR.cli.v1:"):])["issue"],
                             "differentAccounts")

    def test_cli_failures_carry_the_environment(self):
        cases = [
            ("gh missing", {"gh_present": False}, demo_world.ACCOUNTS, None),
            ("not signed in", {}, {"hosts": {}, "statusExit": 1,
                                   "statusOutput": "You are not logged into any GitHub hosts.\n"},
             None),
        ]
        for name, options, accounts, _ in cases:
            with self.subTest(name), world(accounts=accounts, **options) as w:
                code, message = failure_of(w, "ConnectionInfo")
                self.assertEqual(code, FAILURE)
                self.assertTrue(message.startswith("ZarvoPR.cli.v1:"), message)
                record = json.loads(message[len("ZarvoPR.cli.v1:"):])
                self.assertTrue(record["issue"].startswith("cli"), record)
                self.assertEqual(record["environment"]["configDirectory"], w.config_dir)
                self.assertEqual("executablePath" in record["environment"], w.gh_present)
                result = w.client("status")
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)


class Activation(unittest.TestCase):
    def test_first_call_starts_the_service(self):
        with world() as w:
            self.assertIsNone(w.broker_pid())
            result = w.client("status")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("Logged in as octocat", result.stdout)
            self.assertIsNotNone(w.broker_pid())

    def test_bad_bundle_information_fails_activation(self):
        def bad(identifier=None, team=None):
            def edit(info):
                if identifier is not None:
                    info["GHZarvoApplicationIdentifier"] = identifier
                if team is not None:
                    info["GHZarvoTeamIdentifier"] = team
                return trusting_python(info)
            return edit
        cases = {
            "identifier of 220 characters": bad(identifier="a" * 220),
            "identifier with an underscore": bad(identifier="org.zarvopr_client"),
            "team of 9 characters": bad(team="ZARVOPR00"),
            "lower-case team": bad(team="zarvopr000"),
        }
        for name, edit in cases.items():
            with self.subTest(name), world(info=edit) as w:
                code, message = failure_of(w, "ConnectionInfo")
                self.assertEqual(code, "org.freedesktop.DBus.Error.Spawn.ChildExited")
                self.assertIn("status 1", message)
                self.assertEqual(w.requests(), [])


DENIED = "org.freedesktop.DBus.Error.AccessDenied"


def trusting(executable):
    def edit(info):
        info["GHZarvoTrustedClients"].append(
            {"executable": executable, "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"})
        return info
    return edit


def error_of(w, interface, method, signature, args):
    bus = w.bus()
    try:
        bus.call_blocking(BUS_NAME, OBJECT_PATH, interface, method, signature, args, timeout=60)
    except dbus.DBusException as error:
        return error.get_dbus_name()
    finally:
        bus.close()
    return None


@contextlib.contextmanager
def throwaway_user(tag):
    folder = tempfile.mkdtemp(prefix="zarvopr-user-")
    os.chmod(folder, 0o755)
    name = "zarvopr-e2e-%s%d" % (tag, os.getpid())
    subprocess.run(["/usr/sbin/useradd", "--create-home", "--home-dir",
                    os.path.join(folder, "home"), "--shell", "/usr/sbin/nologin", name],
                   check=True)
    try:
        yield pwd.getpwnam(name)
    finally:
        subprocess.run(["/usr/sbin/userdel", name], check=False)
        shutil.rmtree(folder, ignore_errors=True)


class Admission(unittest.TestCase):
    # What a caller sends that the broker would refuse or not understand
    # anyway; the (interface, method, signature, arguments) of each, and the
    # answer an admitted caller gets.
    ODD_CALLS = [
        ("wrong signature", INTERFACE, "ConnectionInfo", "s", ["x"],
         "org.freedesktop.DBus.Error.InvalidArgs"),
        ("unknown method", INTERFACE, "NoSuchMethod", "", [],
         "org.freedesktop.DBus.Error.UnknownMethod"),
        ("properties", "org.freedesktop.DBus.Properties", "GetAll", "s", [INTERFACE],
         "org.freedesktop.DBus.Error.UnknownMethod"),
        ("an argument over its bound", INTERFACE, "SelectAccount", "ss", ["x" * 101, ""], FAILURE),
        ("a message over the reader's limit", INTERFACE, "Review", "ssss",
         ["x" * 2000000, "", "", ""], "org.freedesktop.DBus.Error.LimitsExceeded"),
    ]

    def test_unadmitted_callers_hear_nothing_but_the_refusal(self):
        for trusted in (False, True):
            edit = trusting_python if trusted else (lambda info: info)
            with self.subTest(trusted=trusted), world(info=edit) as w:
                for name, interface, method, signature, args, admitted in self.ODD_CALLS:
                    with self.subTest(name):
                        self.assertEqual(error_of(w, interface, method, signature, args),
                                         admitted if trusted else DENIED)
                # Introspection and ping stay open to anyone.
                bus = w.bus()
                xml = bus.call_blocking(BUS_NAME, OBJECT_PATH,
                                        "org.freedesktop.DBus.Introspectable", "Introspect", "",
                                        [], timeout=60)
                self.assertIn('<interface name="%s">' % INTERFACE, xml)
                bus.call_blocking(BUS_NAME, OBJECT_PATH, "org.freedesktop.DBus.Peer", "Ping",
                                  "", [], timeout=60)
                bus.close()
                self.assertEqual(w.requests(), [])

    def test_trusted_path_others_may_write_is_refused(self):
        folder = tempfile.mkdtemp(prefix="zarvopr-open-")
        try:
            os.chmod(folder, 0o755)
            shared = os.path.join(folder, "shared")
            os.mkdir(shared)
            copy = os.path.join(shared, "zarvopr")
            shutil.copy(CLIENT, copy)
            with world(info=trusting(copy)) as w:
                for mode, admitted in ((0o777, False), (0o755, True), (0o1777, True),
                                       (0o775, False)):
                    with self.subTest(mode=oct(mode)):
                        os.chmod(shared, mode)
                        result = w.client("status", executable=copy)
                        self.assertEqual(result.returncode == 0, admitted, result.stderr)
                        self.assertEqual("refused" in result.stderr, not admitted)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_a_connection_refused_once_stays_refused(self):
        """An untrusted program calls, then execs the trusted one, which calls
        again over the same connection: the same pid and start time, now the
        trusted file, and still refused."""
        with world() as w:
            untrusted = os.path.join(w.root, "python3-copy")
            shutil.copy(PYTHON, untrusted)
            result = subprocess.run(
                [untrusted, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         "exec_caller.py"), PYTHON],
                env=w.client_environment(), capture_output=True, text=True, timeout=120)
            self.assertEqual(result.stdout.split(), [DENIED, DENIED], result.stderr)
            self.assertEqual(w.requests(), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to create a user")
    def test_replaced_trusted_file_is_refused(self):
        with throwaway_user("r") as user:
            folder = tempfile.mkdtemp(prefix="zarvopr-own-")
            try:
                os.chmod(folder, 0o755)
                copy = os.path.join(folder, "zarvopr")
                shutil.copy(CLIENT, copy)
                os.chown(folder, user.pw_uid, user.pw_gid)
                os.chown(copy, user.pw_uid, user.pw_gid)
                with world(info=trusting(copy), run_as=user.pw_name) as w:
                    self.assertEqual(w.client("status", executable=copy).returncode, 0)
                    # Overwritten in place: the same inode, changed since start.
                    shutil.copyfile(CLIENT, copy)
                    result = w.client("status", executable=copy)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("refused", result.stderr)
                    # Replaced by another file at the same path.
                    fresh = copy + ".new"
                    shutil.copy(CLIENT, fresh)
                    os.chown(fresh, user.pw_uid, user.pw_gid)
                    os.replace(fresh, copy)
                    result = w.client("status", executable=copy)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("refused", result.stderr)
                    # The installed client, under root's folders, still is admitted.
                    self.assertEqual(w.client("status").returncode, 0)
            finally:
                shutil.rmtree(folder, ignore_errors=True)

    def test_untrusted_executable_is_refused(self):
        with world(info=lambda info: info) as w:
            self.assertEqual(failure_of(w, "ConnectionInfo")[0],
                             "org.freedesktop.DBus.Error.AccessDenied")
            # A copy of the trusted client at another path is not trusted either.
            copy = os.path.join(w.root, "zarvopr-copy")
            subprocess.run(["/bin/cp", CLIENT, copy], check=True)
            result = w.client("status", executable=copy)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("refused", result.stderr)
            self.assertEqual(w.requests(), [])
            self.assertEqual(w.client("status").returncode, 0)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to create a user")
    def test_other_user_is_refused(self):
        user = "zarvopr-e2e-%d" % os.getpid()
        subprocess.run(["/usr/sbin/useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", user],
                       check=True)
        try:
            with world(other_users=True) as w:
                self.assertEqual(w.client("status").returncode, 0)
                before = len(w.requests())
                result = w.client("status", user=user)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("refused", result.stderr)
                self.assertEqual(len(w.requests()), before)
        finally:
            subprocess.run(["/usr/sbin/userdel", user], check=False)


class Disconnect(unittest.TestCase):
    def test_client_leaving_mid_call(self):
        scenario = demo_world.scenario()
        # Slow, and refused in the end, so that nothing would be saved even
        # if the call were not cancelled.
        scenario["rest"]["GET /repos/octo-org/api"] = {
            "status": 404, "json": {"message": "Not Found"}, "delay": 5}
        with world(scenario=scenario) as w:
            page = json.loads(call(w, "LoadInbox", "", "", False, signature="ssb"))
            row = page["rows"][0]

            leaving = subprocess.Popen([CLIENT, "follow", "octo-org/api"],
                                       env=w.client_environment(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            def in_flight():
                return any(r["path"] == "/repos/octo-org/api" for r in w.requests())
            deadline = time.monotonic() + 60
            while not in_flight() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(in_flight())
            leaving.kill()
            leaving.wait()

            # Once the broker has seen it leave (until then its call holds the
            # session), other clients keep working and the snapshot that held
            # the ticket is over.
            summary = once_not_busy(lambda: json.loads(call(w, "ConnectionInfo")))
            self.assertEqual(summary["account"], "octocat")
            self.assertEqual(
                once_not_busy(lambda: failure_of(w, "Review", row["id"], row["revision"],
                                                 "comment", "LGTM", signature="ssss")),
                (FAILURE, "snapshotExpired"))


class BusLoss(unittest.TestCase):
    def test_service_ends_with_its_bus(self):
        with world() as w:
            self.assertEqual(w.client("status").returncode, 0)
            pid = w.broker_pid()
            self.assertIsNotNone(pid)
            w.daemon.terminate()
            w.daemon.wait()
            deadline = time.monotonic() + 60
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(os.path.exists("/proc/%d" % pid))


class Installation(unittest.TestCase):
    def test_installed_files_start_and_admit_the_installed_client(self):
        prefix = tempfile.mkdtemp(prefix="zarvopr-prefix-")
        try:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            share = os.path.join(prefix, "share")
            with open(os.path.join(share, "dbus-1", "services", BUS_NAME + ".service")) as f:
                self.assertIn("Exec=%s/bin/zarvopr-broker\n" % prefix, f.read())
            with open(os.path.join(prefix, "lib", "systemd", "user",
                                   "zarvopr-broker.service")) as f:
                unit = f.read()
            self.assertIn("BusName=%s\n" % BUS_NAME, unit)
            self.assertIn("ExecStart=%s/bin/zarvopr-broker\n" % prefix, unit)
            self.assertIn("KillMode=control-group\n", unit)
            with open(os.path.join(share, "zarvopr-broker", "Info.json")) as f:
                trusted = json.load(f)["GHZarvoTrustedClients"]
            # The desktop companion, in a build that has it, is trusted beside zarvopr.
            clients = [prefix + "/bin/zarvopr"]
            desktop = prefix + "/bin/zarvopr-desktop"
            if os.path.exists(desktop):
                clients.append(desktop)
                self.assertTrue(os.path.exists(os.path.join(
                    share, "applications", "zarvopr-desktop.desktop")))
                self.assertTrue(os.path.exists(os.path.join(
                    share, "icons", "hicolor", "scalable", "apps", "zarvopr-desktop.svg")))
            self.assertEqual([c["executable"] for c in trusted], clients)

            # The installed broker finds its own Info.json and admits the
            # installed client; GitHub itself (github.com) is out of reach here,
            # so the answer is the broker's own failure.
            client = os.path.join(prefix, "bin", "zarvopr")
            with BrokerWorld(os.path.join(prefix, "bin", "zarvopr-broker"), client,
                             demo_world.scenario(), demo_world.ACCOUNTS,
                             services=os.path.join(share, "dbus-1", "services")) as w:
                result = w.client("status")
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr.startswith("X "), result.stderr)
                self.assertNotIn("refused", result.stderr)
                self.assertNotIn("not available", result.stderr)
                self.assertIsNotNone(w.broker_pid())
        finally:
            shutil.rmtree(prefix, ignore_errors=True)


def main():
    global BROKER, CLIENT, BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--build", required=True)
    options, rest = parser.parse_known_args()
    BROKER, CLIENT = os.path.abspath(options.broker), os.path.abspath(options.client)
    BUILD = os.path.abspath(options.build)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
