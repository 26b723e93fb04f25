#!/usr/bin/python3
"""The broker under load: fifty clients calling all nine operations at once
with random disconnects; the account tokens kept out of sight while they do;
a flood of calls from an unadmitted program and a client pipelining far more
calls than it may, while another client keeps being answered; oversized
arguments. Bounded in calls, loopback only (a private session bus with the
desktop session bus's limits where it matters, the fake GitHub).

    test_load.py --broker PATH --client PATH --driver PATH
"""
import argparse
import json
import os
import secrets
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_support as support  # noqa: E402
from load_support import check  # noqa: E402

import demo_world  # noqa: E402
from broker_env import (BUS_NAME, INTERFACE, OBJECT_PATH, BrokerWorld,  # noqa: E402
                        earlier_private_folder, private_folder)

import dbus  # noqa: E402

OPERATIONS = {"AvailableAccounts", "SelectAccount", "SetRepositories", "ConnectionInfo",
              "LoadInbox", "PullDetail", "PullAction", "Review", "ResolveUncertainApproval"}
PYTHON = os.path.realpath(sys.executable)
# glibc keeps freed heap for reuse, so the broker's resident size after a burst
# settles a little above where it started; a leak of the endpoint table or of
# per-call state over ten thousand calls would show far beyond this.
RSS_TOLERANCE_KIB = 12 * 1024

options = None


def fresh_accounts():
    return [("octocat", "gho_" + secrets.token_hex(18)), ("hubot", "gho_" + secrets.token_hex(18))]


def trusting(*executables):
    def edit(info):
        for executable in executables:
            info["GHZarvoTrustedClients"].append(
                {"executable": os.path.realpath(executable), "identifier": "org.zarvopr.Client",
                 "team": "ZARVOPR000"})
        return info
    return edit


def world(accounts, **extra):
    scenario = demo_world.scenario()
    # Slow enough that calls overlap and disconnects catch gh mid-run.
    scenario["rest"]["GET /user"]["delay"] = 0.05
    return BrokerWorld(options.broker, options.client, scenario, accounts,
                       info=trusting(options.driver, PYTHON), **extra)


def untrusted_driver(w):
    """The same driver at a path Info.json does not list."""
    copy = os.path.join(w.root, "untrusted-driver")
    shutil.copy(options.driver, copy)
    return copy


def call(w, method, *args, signature=None):
    bus = w.bus()
    try:
        return bus.call_blocking(BUS_NAME, OBJECT_PATH, INTERFACE, method, signature,
                                 list(args), timeout=120)
    finally:
        bus.close()


def settled_summary(w):
    """ConnectionInfo once nothing holds the session any more."""
    def attempt():
        try:
            return json.loads(call(w, "ConnectionInfo"))
        except dbus.DBusException as error:
            if error.get_dbus_message() == "busy":
                return None
            raise
    return support.wait_for(attempt, "a ConnectionInfo that is not busy")


def driver_command(w, clients, calls, seed, in_flight=3, think_ms=40, disconnect_permille=25,
                   executable=None):
    return [executable or options.driver, "--address", w.address, "--clients", str(clients),
            "--calls", str(calls), "--seed", str(seed), "--in-flight", str(in_flight),
            "--think-ms", str(think_ms), "--disconnect-permille", str(disconnect_permille),
            "--login", "octocat", "--account-id", demo_world.VIEWER["node_id"],
            "--repository", "octo-org/api", "--number", "42", "--pull-id", "PR_kwDOA1",
            "--deadline-seconds", "150"]


def drive(w, accounts, clients, calls, seed, extra=()):
    command = driver_command(w, clients, calls, seed)
    # On stdin: a command line is exactly where a token must never be.
    forbidden = "".join(token + "\n" for _, token in accounts)
    result = subprocess.run(command + ["--forbid-stdin"] + list(extra), input=forbidden,
                            capture_output=True, text=True, timeout=200)
    check(result.returncode == 0, "driver failed: " + result.stderr)
    return json.loads(result.stdout)


def check_every_call_answered(report, clients, calls):
    check(report["sent"] >= clients * calls, "sent %d" % report["sent"])
    check(report["answered"] + report["gone"] == report["sent"], report)
    check(report["unanswered"] == 0, "calls never answered: %d" % report["unanswered"])
    check(report["duplicate"] == 0, "calls answered twice: %d" % report["duplicate"])
    check(report["forbidden"] == 0, "answers carrying a token: %d" % report["forbidden"])
    check(set(report["outcomes"]) == OPERATIONS, sorted(report["outcomes"]))
    unknown = {(m, o) for m, counts in report["outcomes"].items() for o in counts
               if not support.outcome_is_known(o)}
    check(not unknown, "answers outside the failure vocabulary: %s" % sorted(unknown))
    seen = {o for counts in report["outcomes"].values() for o in counts}
    check({"ok", "responseInvalid", "busy"} <= seen, sorted(seen))


def quiet(pid):
    """No gh child left and the session free: the broker has nothing running."""
    support.wait_for(lambda: not support.children(pid), "the broker's gh children to end")


def case_fifty_clients():
    accounts = fresh_accounts()
    writes = os.geteuid() == 0
    if not writes:
        print("  (not root: valid SetRepositories calls left out, so the broker writes "
              "nothing to the private folder)")
    with world(accounts) as w:
        before = settled_summary(w)
        pid = w.broker_pid()
        # A first, smaller burst lets the broker reach its working size.
        drive(w, accounts, 10, 40, seed=1, extra=["--writes"] if writes else [])
        quiet(pid)
        settled_summary(w)
        fds, rss = support.open_descriptors(pid), support.resident_kib(pid)
        print("  after warm-up: %d descriptors, %d KiB resident" % (fds, rss))

        report = drive(w, accounts, 50, 200, seed=2, extra=["--writes"] if writes else [])
        print("  " + json.dumps(report))
        # A broker that died would have been started again by the bus.
        check(support.alive(pid) and w.broker_pid() == pid, "the broker did not survive")
        check_every_call_answered(report, 50, 200)
        check(report["disconnects"] > 0, "no client disconnected")

        quiet(pid)
        after = settled_summary(w)
        check(after["accountID"] == before["accountID"], after)
        # Every endpoint closed and every task gone: the broker holds the
        # descriptors it held before the burst.
        support.wait_for(lambda: support.open_descriptors(pid) <= fds,
                         "the descriptor count to return to %d" % fds, limit=30)
        grown = support.resident_kib(pid) - rss
        print("  after the burst: %d descriptors, %d KiB more resident"
              % (support.open_descriptors(pid), grown))
        if support.sanitized(pid):
            print("  (sanitizer build: resident size not compared; its leak report is checked)")
        else:
            check(grown <= RSS_TOLERANCE_KIB,
                  "resident size grew by %d KiB (tolerance %d KiB)" % (grown, RSS_TOLERANCE_KIB))
        support.check_clean_exit(w, pid)


def token_allowed(w, secrets_):
    fixture = os.path.join(w.config_dir, "zarvopr-test-accounts.json")
    invocations = os.path.join(w.config_dir, "zarvopr-test-invocations.jsonl")
    github_log = os.path.join(w.root, "github.log")

    def allowed(path, text):
        if path == fixture:  # stands in for gh's own credential store
            return True
        if path == invocations:
            return support.invocations_clean(text, secrets_)
        if path == github_log:
            return support.github_log_clean(text, secrets_)
        return False
    return allowed


def case_token_out_of_sight():
    accounts = fresh_accounts()
    tokens = [token for _, token in accounts]
    sampler = support.ProcessSampler(tokens)
    done = threading.Event()

    def sample():
        while not done.is_set():
            sampler.sample()

    with world(accounts) as w:
        watcher = threading.Thread(target=sample)
        watcher.start()
        try:
            texts = []
            # Binding calls made one after another, so that each really runs
            # gh rather than meeting busy.
            for login in ("hubot", "octocat", "OCTOCAT"):
                texts.append(reply_text(w, "SelectAccount", login, "", signature="ss"))
                texts.append(reply_text(w, "LoadInbox", "", "", True, signature="ssb"))
                texts.append(reply_text(w, "PullDetail", "octo-org/api", 42, "PR_kwDOA1", "",
                                        "", signature="sxsss"))
                texts.append(reply_text(w, "AvailableAccounts"))
            report = drive(w, accounts, 10, 60, seed=3)
        finally:
            done.set()
            watcher.join()
        check_every_call_answered(report, 10, 60)
        check(not any(t in text for t in tokens for text in texts), "a reply carries a token")
        check(sampler.samples > 10 and sampler.gh_api_seen > 0,
              "the sampler saw no gh api child (%d samples)" % sampler.samples)
        check(not sampler.leaks, "token visible in /proc: %s" % sampler.leaks[:5])
        headers = {r["headers"].get("authorization") for r in w.requests()}
        check(headers <= {"token " + t for t in tokens}, "unexpected credentials sent")
        leaks = support.scan_tree(w.root, tokens, token_allowed(w, tokens))
        for folder in (private_folder(), earlier_private_folder()):
            if os.path.isdir(folder):
                leaks += support.scan_tree(folder, tokens, lambda *_: False)
        check(not leaks, "token written to %s" % leaks)


def finished(process):
    out, err = process.communicate(timeout=200)
    check(process.returncode == 0, "driver failed: " + err)
    return json.loads(out)


def check_answered_once(report):
    check(report["unanswered"] == 0 and report["duplicate"] == 0, report)
    check(report["answered"] == report["sent"], report)


FLOOD = ("org.freedesktop.DBus.Error.AccessDenied", "org.freedesktop.DBus.Error.LimitsExceeded")


def case_flood_and_pipelining():
    """Five unadmitted connections pipelining thousands of calls each and an
    admitted client pipelining far past its limit: every call is answered,
    the flood only ever with a refusal, and a third client's calls keep being
    answered throughout (how fast is bench/run's figure, not a test's)."""
    accounts = fresh_accounts()
    with world(accounts, desktop_limits=True) as w:
        settled_summary(w)
        pid = w.broker_pid()
        flood = subprocess.Popen(
            driver_command(w, 5, 3000, 21, in_flight=3000, think_ms=0, disconnect_permille=0,
                           executable=untrusted_driver(w)),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        pipelining = subprocess.Popen(
            driver_command(w, 1, 1500, 22, in_flight=1500, think_ms=0, disconnect_permille=0),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        steady = subprocess.run(
            driver_command(w, 1, 40, 23, in_flight=1, think_ms=20, disconnect_permille=0) +
            ["--only", "SetRepositories"], capture_output=True, text=True, timeout=200)
        check(steady.returncode == 0, "driver failed: " + steady.stderr)
        steady = json.loads(steady.stdout)
        flood, pipelining = finished(flood), finished(pipelining)
        for report in (flood, pipelining, steady):
            check_answered_once(report)
        flood_outcomes = {o for counts in flood["outcomes"].values() for o in counts}
        check(flood_outcomes <= set(FLOOD) and FLOOD[0] in flood_outcomes, flood_outcomes)
        piped = {o for counts in pipelining["outcomes"].values() for o in counts}
        check(FLOOD[1] in piped and FLOOD[0] not in piped, piped)
        check(all(support.outcome_is_known(o) for o in piped - {FLOOD[1]}), piped)
        # Never turned away: answered by the session, busy or not.
        answers = set(steady["outcomes"]["SetRepositories"])
        check(answers and all(support.outcome_is_known(o) for o in answers), steady)
        print("  flood %s; pipelining %s; steady client %s" % (
            json.dumps(flood["outcomes"]), json.dumps(pipelining["roundTripMs"]),
            json.dumps(steady["roundTripMs"])))
        check(support.alive(pid) and w.broker_pid() == pid, "the broker did not survive")
        quiet(pid)
        support.check_clean_exit(w, pid)


def case_oversized_arguments():
    """Messages far over any argument's bound, from an unadmitted and from an
    admitted caller: each is answered, and none is ever held whole."""
    accounts = fresh_accounts()
    message = 40 * 1000 * 1000
    with world(accounts, desktop_limits=True) as w:
        settled_summary(w)
        pid = w.broker_pid()
        before = support.status_kib(pid, "VmHWM")
        runs = [
            (untrusted_driver(w), 3, {"org.freedesktop.DBus.Error.AccessDenied"}),
            (None, 6, {"org.freedesktop.DBus.Error.LimitsExceeded"}),
        ]
        for executable, calls, expected in runs:
            result = subprocess.run(
                driver_command(w, 1, calls, 31, in_flight=calls, think_ms=0,
                               disconnect_permille=0, executable=executable) +
                ["--oversized", str(message)], capture_output=True, text=True, timeout=200)
            check(result.returncode == 0, "driver failed: " + result.stderr)
            report = json.loads(result.stdout)
            check_answered_once(report)
            check(set(report["outcomes"]["Review"]) == expected, report["outcomes"])
        # Under the reader's limit but over the ticket's bound: the argument's own failure.
        result = subprocess.run(driver_command(w, 1, 4, 32, in_flight=4, think_ms=0,
                                               disconnect_permille=0) + ["--oversized", "500000"],
                                capture_output=True, text=True, timeout=200)
        check(json.loads(result.stdout)["outcomes"] == {"Review": {"snapshotExpired": 4}},
              result.stdout)
        check(support.alive(pid) and w.broker_pid() == pid, "the broker did not survive")
        grown = support.status_kib(pid, "VmHWM") - before
        print("  peak resident size grew by %d KiB over %d messages of %d MB" % (
            grown, 9, message // 1000000))
        if not support.sanitized(pid):
            # Holding a single one of them whole would be 40 MB.
            check(grown < 16 * 1024, "peak grew by %d KiB" % grown)
        support.check_clean_exit(w, pid)


def reply_text(w, method, *args, signature=None):
    try:
        return str(call(w, method, *args, signature=signature))
    except dbus.DBusException as error:
        return "%s %s" % (error.get_dbus_name(), error.get_dbus_message())


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--driver", required=True)
    options = parser.parse_args()
    for name in ("broker", "client", "driver"):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    runner = support.Runner()
    runner.run("fifty clients mix the nine operations and every call is answered once",
               case_fifty_clients)
    runner.run("the tokens stay out of command lines, files and replies",
               case_token_out_of_sight)
    runner.run("a flood and a pipelining client leave another client answered",
               case_flood_and_pipelining)
    runner.run("oversized arguments are answered and never held whole",
               case_oversized_arguments)
    return runner.finish()


if __name__ == "__main__":
    sys.exit(main())
