#!/usr/bin/python3
"""The inbox end to end: search mode and repository mode through the broker's
D-Bus interface (python3-dbus and the zarvopr client), the real gh and the
fake GitHub; following repositories; refresh control over the bus.

    test_inbox.py --broker PATH --client PATH

Following repositories writes the broker's private folder in the real home of
the user it runs as, so as root the whole suite runs again as a throwaway
user whose home is a temporary folder; otherwise it is skipped.
"""
import argparse
import datetime
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_world  # noqa: E402
import inbox_scenarios as s  # noqa: E402
from broker_env import (BUS_NAME, INTERFACE, OBJECT_PATH, BrokerWorld,  # noqa: E402
                        CaseRunner, earlier_private_folder, private_folder,
                        rerun_as_throwaway_user)

BROKER = CLIENT = None
FAILURE = "org.zarvopr.Broker1.Failure"
PYTHON = os.path.realpath(sys.executable)
PREFERENCES = "cli-preferences.json"
UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
# What must never reach a terminal from GitHub text.
RAW = ("\u202e", "\u202c", "\u0007", "\u001b", "\u009b")
T = unittest.TestCase()
T.maxDiff = None


def trusting_python(info):
    """Lets this suite's own interpreter call the interface directly."""
    info["GHZarvoTrustedClients"].append(
        {"executable": PYTHON, "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"})
    return info


SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


class World(BrokerWorld):
    """Also fails a case whose broker (a sanitizer build) reported a fault on
    its way out: its stderr is the bus daemon's log."""

    def __exit__(self, *failure):
        report = self._sanitizer_report() if self.daemon is not None else None
        super().__exit__(*failure)
        if report and failure[0] is None:
            raise AssertionError("the broker reported:\n" + report)

    def _sanitizer_report(self):
        pid = self.broker_pid()
        self.daemon.terminate()
        self.daemon.wait(timeout=10)
        deadline = time.monotonic() + 30
        while pid and os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(self._path("bus.log"), errors="replace") as log:
            text = log.read()
        found = [text.index(r) for r in SANITIZER_REPORTS if r in text]
        return text[min(found):][:4000] if found else None


def new_world(scenario):
    # Cases share the throwaway user's private folder; each starts from
    # following nothing.
    clear_preferences()
    return World(BROKER, CLIENT, scenario, demo_world.ACCOUNTS, info=trusting_python)


def call(world, method, signature, *args, timeout=90):
    bus = world.bus()
    try:
        return bus.call_blocking(BUS_NAME, OBJECT_PATH, INTERFACE, method, signature,
                                 list(args), timeout=timeout)
    finally:
        bus.close()


def failure_of(world, method, signature, *args):
    try:
        call(world, method, signature, *args)
    except dbus.DBusException as error:
        return error.get_dbus_name(), error.get_dbus_message()
    return None


def load(world, deployments=False):
    return json.loads(call(world, "LoadInbox", "ssb", "", "", deployments))


def follow(world, repositories):
    return failure_of(world, "SetRepositories", "asss", repositories, "", "")


def graphql_operations(world):
    return [re.match(r"\s*query (\w+)", json.loads(r["body"])["query"]).group(1)
            for r in world.requests() if r["path"] == "/graphql"]


def inbox_requests(world):
    return [json.loads(r["body"]) for r in world.requests()
            if r["path"] == "/graphql" and r["route"] == "graphql GHZarvoInbox"]


def keys(page):
    return ["%s#%d" % (row["repository"], row["number"]) for row in page["rows"]]


def preferences_path():
    return os.path.join(private_folder(), PREFERENCES)


def preferences():
    try:
        with open(preferences_path(), "rb") as source:
            return source.read()
    except FileNotFoundError:
        return None


def clear_preferences():
    if os.path.exists(preferences_path()):
        os.remove(preferences_path())


def seconds_since_2001():
    return time.time() - 978307200


def wait_for(condition, what):
    deadline = time.monotonic() + 60
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(0.05)


CALLER = """
import json, sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
try:
    answer = bus.call_blocking("org.zarvopr.Broker", "/org/zarvopr/Broker", "org.zarvopr.Broker1",
                               sys.argv[2], sys.argv[3], json.loads(sys.argv[4]), timeout=90)
    print(json.dumps({"answer": answer}))
except dbus.DBusException as error:
    print(json.dumps({"failure": [error.get_dbus_name(), error.get_dbus_message()]}))
"""


class Background:
    """One bus call from a process of its own (a bus call here would hold up
    the fake GitHub, which shares this interpreter), answered while the suite
    goes on."""

    def __init__(self, world, method, signature, *args):
        self.process = subprocess.Popen(
            [PYTHON, "-c", CALLER, world.address, method, signature, json.dumps(list(args))],
            stdout=subprocess.PIPE, text=True)

    def result(self):
        out, _ = self.process.communicate(timeout=120)
        record = json.loads(out)
        failure = record.get("failure")
        return record.get("answer"), tuple(failure) if failure else None


def replace_scenario(world, scenario):
    request = urllib.request.Request(world.fake.proxy_url + "/_control/scenario",
                                     data=json.dumps(scenario).encode(), method="PUT")
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with direct.open(request, timeout=30) as answer:
        T.assertEqual(answer.status, 204)


# --- search mode ----------------------------------------------------------------
def test_search_rows_merge_order_and_limit():
    with new_world(s.busy_inbox()) as world:
        before = datetime.datetime.now(datetime.timezone.utc)
        page = load(world)
        after = datetime.datetime.now(datetime.timezone.utc)

        # GitHub listed b/x first; rows are by repository name, then largest
        # number first. The second sightings of b/x#60 and a/y#10 and the
        # draft, archived and self-authored reviews are not rows.
        T.assertEqual(keys(page), ["a/y#%d" % n for n in range(50, 0, -1)]
                      + ["b/x#%d" % n for n in range(100, 50, -1)]
                      + ["c/z#5", "octocat/tools#3"])
        rows = {key: row for key, row in zip(keys(page), page["rows"])}
        T.assertTrue(rows["b/x#60"]["requested"])
        T.assertTrue(rows["a/y#10"]["requested"])
        T.assertNotIn("viewerReview", rows["a/y#10"])
        T.assertFalse(rows["octocat/tools#3"]["requested"])
        T.assertTrue(rows["octocat/tools#3"]["isAuthor"])
        T.assertEqual(rows["c/z#5"]["viewerReview"]["state"], "approved")
        T.assertEqual(page["limit"], {"notLoaded": 30})
        T.assertEqual(page["repositories"], [])
        T.assertEqual(page["account"], "octocat")
        T.assertEqual(len({row["id"] for row in page["rows"]}), len(page["rows"]))

        # One request for the whole inbox, without deployment summaries.
        T.assertEqual(graphql_operations(world), ["GHZarvoInbox"])
        body = inbox_requests(world)[0]
        T.assertNotIn("summary", body["query"])
        variables = body["variables"]
        T.assertEqual(variables["requested"],
                      "is:pr is:open archived:false review-requested:octocat sort:updated-desc")
        T.assertEqual(variables["authored"],
                      "is:pr is:open archived:false author:octocat sort:updated-desc")
        T.assertIn(variables["reviewed"], [
            "is:pr is:open archived:false reviewed-by:octocat -review-requested:octocat "
            "-author:octocat updated:>=%s sort:updated-desc" % s.reviewed_since(when)
            for when in (before, after)])
        T.assertEqual(variables["viewer"], "octocat")


def test_search_limits():
    cases = [
        # name, requested (issueCount, nodes, hasNextPage), authored, limit
        ("everything returned", (3, 3, False), (1, 1, False), None),
        ("more counted than returned", (130, 100, True), (1, 1, False), {"notLoaded": 30}),
        ("GitHub reports more than it returns", (100, 100, True), (1, 1, False), {}),
        ("both searches cut", (101, 100, False), (140, 100, True), {"notLoaded": 41}),
    ]
    for name, requested, authored, limit in cases:
        def results(shape, repository, author):
            count, returned, more = shape
            nodes = [s.search_pull(repository, n, author=author)
                     for n in range(returned, 0, -1)]
            return s.results(count, nodes, more)
        scenario = s.search_scenario(results(requested, "o/requested", s.MONALISA),
                                     results(authored, "o/authored", ("octocat", s.VIEWER_ID)))
        with new_world(scenario) as world:
            page = load(world)
            T.assertEqual(page.get("limit"), limit, name)
            T.assertEqual(len(page["rows"]), requested[1] + authored[1], name)


def test_search_failures():
    def authored_closed(data):
        data["authored"]["nodes"][0]["state"] = "CLOSED"

    def short_head(data):
        data["requested"]["nodes"][0]["headRefOid"] = "abc123"

    def unusable_repository_name(data):
        data["authored"]["nodes"][0]["repository"]["nameWithOwner"] = "not a repository"

    def forbidden(data):
        return {"data": None,
                "errors": [{"type": "FORBIDDEN", "message": "Resource not accessible"}]}

    cases = [
        ("authored pull request closed", authored_closed, "responseInvalid"),
        ("malformed head commit", short_head, "responseInvalid"),
        ("repository name that does not normalise", unusable_repository_name, "repositoryInput"),
        ("GitHub refuses the search", forbidden, "accessDenied"),
    ]
    for name, edit, issue in cases:
        scenario = s.demo()
        answer = scenario["graphql"]["GHZarvoInbox"]
        answer["json"] = edit(answer["json"]["data"]) or answer["json"]
        with new_world(scenario) as world:
            T.assertEqual(failure_of(world, "LoadInbox", "ssb", "", "", False), (FAILURE, issue),
                          name)


def test_rate_limit_opens_a_window():
    scenario = s.demo()
    scenario["graphql"]["GHZarvoInbox"] = {"status": 200, "json": {"data": None, "errors": [
        {"type": "RATE_LIMITED", "message": "API rate limit exceeded for user ID 583231."}]}}
    prefix = "ZarvoPR.throttle.v1:"
    with new_world(scenario) as world:
        before = seconds_since_2001()
        code, message = failure_of(world, "LoadInbox", "ssb", "", "", False)
        after = seconds_since_2001()
        T.assertEqual(code, FAILURE)
        T.assertTrue(message.startswith(prefix), message)
        resumes = json.loads(message[len(prefix):])["resumesAt"]
        T.assertTrue(before + 120 <= resumes <= after + 120, (before, resumes, after))
        # Refused inside the window without asking GitHub again.
        T.assertEqual(failure_of(world, "LoadInbox", "ssb", "", "", False), (code, message))
        T.assertEqual(len(inbox_requests(world)), 1)


def test_deployments_add_their_request():
    scenario = s.demo()
    url = "https://retry-preview.octo-org.dev"
    scenario["graphql"]["GHZarvoDeployments"] = {"status": 200, "json": {"data": {"nodes": [
        {"id": pull["id"], "headRefOid": pull["headRefOid"], "commits": {"nodes": [
            {"commit": {"oid": pull["headRefOid"], "deployments": {
                "pageInfo": {"hasNextPage": False},
                "nodes": [{"id": "DE_kwDO" + pull["id"][-2:], "commitOid": pull["headRefOid"],
                           "environment": "Preview",
                           "latestStatus": {"state": "SUCCESS", "environmentUrl": url,
                                            "logUrl": None}}]
                if pull["number"] == 42 else []}}}]}}
        for pull in demo_world.PULLS_REQUESTED + demo_world.PULLS_AUTHORED
        + demo_world.PULLS_REVIEWED]}}}
    with new_world(scenario) as world:
        page = load(world, deployments=True)
        T.assertEqual(graphql_operations(world), ["GHZarvoInbox", "GHZarvoDeployments"])
        T.assertEqual(inbox_requests(world)[0]["query"].count("summary"), 1)
        row = next(r for r in page["rows"] if r["number"] == 42)
        urls = [d["url"] for item in row["deployments"] for d in item.get("destinations", [])]
        T.assertIn(url, urls)


# --- the client -----------------------------------------------------------------
def test_client_groups_and_escapes():
    # gh itself rewrites C0 and C1 controls on their way to the broker;
    # bidirectional overrides arrive as they are.
    title = "Fix \u202egnp.exe\u202c parsing\u0007 \u001b[31m \u009b31m now"
    with new_world(s.demo_with_title(title)) as world:
        result = world.client("inbox", "--tickets")
        T.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout
        for raw in RAW:
            T.assertNotIn(raw, out)
        T.assertIn("Fix \ufffdgnp.exe\ufffd parsing", out)

        groups = [out.index(g) for g in ("Review requested", "Your pull requests",
                                          "Reviewed by you")]
        T.assertEqual(groups, sorted(groups))
        lines = {m.group(1): line for line in out.splitlines()
                 for m in [re.search(r"\s([\w./-]+#\d+)\s", line)] if m}
        expected = {
            "octo-org/api#42": ["Retry idempotent requests", "@monalisa", "passing"],
            "octo-org/web#7": ["Dark mode", "@hubot", "failing"],
            "octocat/hello-world#3": ["[draft] Document the release checklist", "@octocat",
                                      "pending"],
            "octo-org/api#39": ["Cache the installation token", "@hubot", "passing",
                                "approved, new comments"],
        }
        for reference, parts in expected.items():
            for part in parts:
                T.assertIn(part, lines[reference], reference)
        T.assertLess(out.index("octo-org/api#42"), out.index("octocat/hello-world#3"))
        T.assertLess(out.index("octocat/hello-world#3"), out.index("octo-org/api#39"))
        T.assertIn("preview https://api-git-retry-octo-org.vercel.app", out)

        # Each row line starts with its ticket, the row id review commands take.
        tickets = {reference: line.split()[0] for reference, line in lines.items()}
        T.assertEqual(len(tickets), 5)
        T.assertTrue(all(UUID.match(t) for t in tickets.values()), tickets)
        with open(os.path.join(world.root, "client-cache", "zarvopr", "inbox.json")) as source:
            cached = json.load(source)["rows"]
        T.assertEqual(tickets, {"%s#%d" % (r["repository"], r["number"]): r["id"]
                                for r in cached})

        # Following nothing lifts the refresh spacing for the next load.
        cleared = world.client("follow", "--clear")
        T.assertEqual(cleared.returncode, 0, cleared.stderr)
        record = world.client("inbox", "--json")
        T.assertEqual(record.returncode, 0, record.stderr)
        for raw in RAW:
            T.assertNotIn(raw, record.stdout)
        page = json.loads(record.stdout)
        T.assertEqual(page["backend"], "gh-cli-v6")
        T.assertEqual(sorted(keys(page)), sorted(lines))
        T.assertTrue(any("Fix \u202egnp.exe\u202c parsing" in row["title"]
                         for row in page["rows"]))
        T.assertTrue(set(tickets.values()).isdisjoint(row["id"] for row in page["rows"]))


# --- repository mode ------------------------------------------------------------
def repository_world():
    rest = {"GET /repos/b/x": s.repository_answer("b/x"),
            "GET /repos/a/y": s.repository_answer("a/y")}
    # b/x lists #12 twice, as when it moves between pages while being read.
    stale = s.rest_pull("b/x", 12, title="Stale title")
    fresh = s.rest_pull("b/x", 12, title="Fresh title", reviewers=[("octocat", s.VIEWER_ID)])
    rest[s.pulls_route("b/x", 1)] = {"status": 200, "json": [
        stale, s.rest_pull("b/x", 11, author=("octocat", s.VIEWER_ID)), fresh]}
    # a/y answers last, so that list order cannot come from completion order.
    rest[s.pulls_route("a/y", 1)] = {"status": 200, "delay": 1.5, "json": [
        s.rest_pull("a/y", 4, with_node=False), s.rest_pull("a/y", 9, with_node=False)]}
    metadata = {"status": 200, "json": {"data": {"nodes": [
        s.metadata_node("b/x", 12, rollup="FAILURE"), s.metadata_node("b/x", 11)]}}}
    return s.repository_scenario(rest, {"GHZarvoPullMetadata": metadata})


def test_repository_mode_rows_and_order():
    with new_world(repository_world()) as world:
        result = world.client("follow", "B/X", "a/y")
        T.assertEqual(result.returncode, 0, result.stderr)
        T.assertEqual(json.loads(preferences()), {"repositories": ["a/y", "b/x"]})
        before = len(world.requests())

        page = load(world)
        T.assertEqual(keys(page), ["a/y#9", "a/y#4", "b/x#12", "b/x#11"])
        T.assertEqual(page["repositories"], ["a/y", "b/x"])
        T.assertNotIn("limit", page)
        rows = {key: row for key, row in zip(keys(page), page["rows"])}
        T.assertEqual(rows["b/x#12"]["title"], "Fresh title")
        T.assertTrue(rows["b/x#12"]["requested"])
        T.assertEqual(rows["b/x#12"]["buildStatus"], "failure")
        T.assertTrue(rows["b/x#11"]["isAuthor"])
        T.assertEqual(rows["b/x#11"]["buildStatus"], "success")
        T.assertEqual(rows["a/y#9"]["buildStatus"], "unknown")

        # No search; one metadata query for the one repository with node ids.
        T.assertEqual(graphql_operations(world), ["GHZarvoPullMetadata"])
        metadata = json.loads([r for r in world.requests() if r["path"] == "/graphql"][0]["body"])
        T.assertEqual(sorted(metadata["variables"]["ids"]),
                      sorted([s.node_id("b/x", 12), s.node_id("b/x", 11)]))
        listings = [r["path"] + "?" + r["query"] for r in world.requests()[before:]
                    if r["path"].endswith("/pulls")]
        T.assertEqual(sorted(listings), [
            "/repos/a/y/pulls?state=open&per_page=100&page=1",
            "/repos/b/x/pulls?state=open&per_page=100&page=1"])


def test_truncation_at_five_pages():
    cases = [("500 open pull requests", 500, {}), ("499 open pull requests", 499, None)]
    for name, count, limit in cases:
        rest = {"GET /repos/big/repo": s.repository_answer("big/repo")}
        rest.update(s.pull_pages("big/repo", count, with_node=False))
        with new_world(s.repository_scenario(rest)) as world:
            T.assertIsNone(follow(world, ["big/repo"]), name)
            before = len(world.requests())
            page = load(world)
            T.assertEqual(page.get("limit"), limit, name)
            T.assertEqual(keys(page), ["big/repo#%d" % n for n in range(count, 0, -1)], name)
            pages = [r["query"] for r in world.requests()[before:] if r["path"].endswith("/pulls")]
            T.assertEqual(pages, ["state=open&per_page=100&page=%d" % p for p in range(1, 6)],
                          name)


def test_at_most_four_repositories_in_flight():
    names = ["load-org/r%d" % n for n in range(1, 8)]
    rest = {"GET /repos/" + name: s.repository_answer(name) for name in names}
    # One route for every listing, so that the fake counts them together.
    listing = {"status": 200, "json": [s.rest_pull("load-org/r1", 1, with_node=False)]}
    rest["GET /repos/load-org/*"] = listing
    scenario = s.repository_scenario(rest)
    with new_world(scenario) as world:
        T.assertIsNone(follow(world, names))
        # Slow listings from here on, so that every worker is busy at once.
        listing["delay"] = 1.5
        replace_scenario(world, scenario)
        page = load(world)
        T.assertEqual(keys(page), [name + "#1" for name in names])
        most = world.fake.concurrency()["GET /repos/load-org/*"]
        T.assertLessEqual(most, 4)
        T.assertGreaterEqual(most, 2)


# --- following repositories -----------------------------------------------------
def test_follow_rules_and_failures():
    rest = {"GET /repos/octo-org/api": s.repository_answer("octo-org/api"),
            # Renamed on GitHub: the old name still answers, with the new one.
            "GET /repos/octo-org/web": s.repository_answer("octo-org/website")}
    rest.update(s.pull_pages("octo-org/api", 1, with_node=False))
    rest.update(s.pull_pages("octo-org/web", 1, with_node=False))
    scenario = s.repository_scenario(rest)
    scenario["graphql"] = dict(s.demo()["graphql"])
    with new_world(scenario) as world:
        many = ["octo-org/repo-%02d" % n for n in range(21)]
        T.assertEqual(follow(world, many), (FAILURE, "repositoryInput"))
        result = world.client("follow", *many)
        T.assertNotEqual(result.returncode, 0)
        T.assertIn("usage", result.stderr)
        T.assertFalse(any(r["path"].startswith("/repos/") for r in world.requests()))
        T.assertIsNone(preferences())

        result = world.client("follow", "octo-org/api")
        T.assertEqual(result.returncode, 0, result.stderr)
        saved = preferences()
        T.assertEqual(json.loads(saved), {"repositories": ["octo-org/api"]})

        code, message = follow(world, ["octo-org/api", "Octo-Org/Web"])
        T.assertEqual(code, FAILURE)
        prefix = "ZarvoPR.connection.v1:"
        T.assertTrue(message.startswith(prefix), message)
        T.assertEqual(json.loads(message[len(prefix):]),
                      {"issue": "responseInvalid", "account": "octocat",
                       "repository": "octo-org/web", "check": "repositoryMetadata"})
        T.assertEqual(preferences(), saved)
        result = world.client("follow", "octo-org/web")
        T.assertNotEqual(result.returncode, 0)
        T.assertEqual(preferences(), saved)

        page = load(world)
        T.assertEqual(page["repositories"], ["octo-org/api"])
        T.assertEqual(keys(page), ["octo-org/api#1"])

        # Clearing returns to the searches and lifts the refresh spacing.
        result = world.client("follow", "--clear")
        T.assertEqual(result.returncode, 0, result.stderr)
        T.assertEqual(json.loads(preferences()), {"repositories": []})
        page = load(world)
        T.assertEqual(page["repositories"], [])
        T.assertEqual(graphql_operations(world), ["GHZarvoInbox"])


# --- refresh control ------------------------------------------------------------
def test_followed_repositories_of_an_earlier_version():
    """The folder earlier versions used: its list is taken over once, as it
    was, and never changed."""
    scenario = repository_world()
    scenario["graphql"] = dict(s.demo()["graphql"], **scenario["graphql"])
    with new_world(scenario) as world:
        earlier = earlier_private_folder()
        os.makedirs(earlier, mode=0o700)
        followed = b'{"repositories":["B/X","a/y"]}'
        with open(os.path.join(earlier, PREFERENCES), "wb") as out:
            out.write(followed)
        page = load(world)
        T.assertEqual(page["repositories"], ["a/y", "b/x"])
        T.assertEqual(keys(page), ["a/y#9", "a/y#4", "b/x#12", "b/x#11"])
        T.assertEqual(preferences(), followed)

        result = world.client("follow", "--clear")
        T.assertEqual(result.returncode, 0, result.stderr)
        T.assertEqual(load(world)["repositories"], [])
        with open(os.path.join(earlier, PREFERENCES), "rb") as source:
            T.assertEqual(source.read(), followed)


def test_second_load_too_soon():
    slow = s.search_scenario(s.results(1, [s.search_pull("o/r", 1)], False),
                             s.results(0, [], False), delay=2)
    with new_world(slow) as world:
        first = Background(world, "LoadInbox", "ssb", "", "", False)
        wait_for(lambda: inbox_requests(world), "the first load reached GitHub")
        # The second caller stays connected: a client leaving ends the
        # snapshot the first load is building.
        second = world.bus()
        try:
            with T.assertRaises(dbus.DBusException) as refused:
                second.call_blocking(BUS_NAME, OBJECT_PATH, INTERFACE, "LoadInbox", "ssb",
                                     ["", "", False], timeout=60)
            answer, failure = first.result()
        finally:
            second.close()
        T.assertEqual((refused.exception.get_dbus_name(), refused.exception.get_dbus_message()),
                      (FAILURE, "refreshTooSoon"))
        T.assertIsNone(failure)
        T.assertEqual(keys(json.loads(answer)), ["o/r#1"])
        T.assertEqual(len(inbox_requests(world)), 1)


HOLDER = """
import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
bus.call_blocking("org.zarvopr.Broker", "/org/zarvopr/Broker", "org.zarvopr.Broker1",
                  "ConnectionInfo", None, [], timeout=60)
print("ready", flush=True)
sys.stdin.read()
"""


def test_other_client_leaving_mid_load_keeps_the_load():
    # The snapshot the load builds is its own client's: another client
    # leaving meanwhile ends nothing of it.
    slow = s.search_scenario(s.results(1, [s.search_pull("o/r", 1)], False),
                             s.results(0, [], False), delay=3)
    with new_world(slow) as world:
        holder = subprocess.Popen([PYTHON, "-c", HOLDER, world.address], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            T.assertEqual(holder.stdout.readline().strip(), "ready")
            loading = Background(world, "LoadInbox", "ssb", "", "", False)
            wait_for(lambda: inbox_requests(world), "the load reached GitHub")
            holder.kill()
            holder.wait()
            answer, failure = loading.result()
            T.assertIsNone(failure)
            T.assertEqual(keys(json.loads(answer)), ["o/r#1"])
        finally:
            if holder.poll() is None:
                holder.kill()
                holder.wait()
            holder.stdin.close()
            holder.stdout.close()


# --- running ------------------------------------------------------------------
CASES = [
    test_search_rows_merge_order_and_limit,
    test_search_limits,
    test_search_failures,
    test_rate_limit_opens_a_window,
    test_deployments_add_their_request,
    test_client_groups_and_escapes,
    test_repository_mode_rows_and_order,
    test_truncation_at_five_pages,
    test_at_most_four_repositories_in_flight,
    test_follow_rules_and_failures,
    test_followed_repositories_of_an_earlier_version,
    test_second_load_too_soon,
    test_other_client_leaving_mid_load_keeps_the_load,
]


def run_all(only):
    runner = CaseRunner()
    for case in CASES:
        if only and not any(word in case.__name__ for word in only):
            continue
        runner.run(case.__name__, case)
    return runner.finish()


def main():
    global BROKER, CLIENT
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--as-throwaway-user", action="store_true")
    parser.add_argument("only", nargs="*", help="run only the cases whose names hold a word")
    options = parser.parse_args()
    BROKER, CLIENT = os.path.abspath(options.broker), os.path.abspath(options.client)
    if not options.as_throwaway_user:
        if os.geteuid() != 0:
            print("NOTICE: skipped; needs root to run the broker as a throwaway user, so that "
                  "your own broker folder is neither read nor changed")
            print("0 passed, 0 failed")
            return 0
        return rerun_as_throwaway_user(
            __file__, ["--broker", BROKER, "--client", CLIENT] + options.only, "inbox")
    T.assertNotEqual(pwd.getpwuid(os.geteuid()).pw_name, "root")
    return run_all(options.only)


if __name__ == "__main__":
    sys.exit(main())
