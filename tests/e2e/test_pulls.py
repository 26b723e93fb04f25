#!/usr/bin/python3
"""One pull request end to end: its detail and the four writes on it, through
the D-Bus interface (python3-dbus and the zarvopr client), the real gh and the
fake GitHub.

    test_pulls.py --broker PATH --client PATH

The broker reads the followed repositories from the real home of the user it
runs as, which other suites change; so as root the suite runs everything as a
throwaway user with a home of its own, and without root it is skipped.
"""
import argparse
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pull_scenarios as ps  # noqa: E402
import demo_world  # noqa: E402
from broker_env import (BUS_NAME, INTERFACE, OBJECT_PATH, BrokerWorld,  # noqa: E402
                        CaseRunner, rerun_as_throwaway_user)

FAILURE = "org.zarvopr.Broker1.Failure"
PYTHON = os.path.realpath("/usr/bin/python3")
BROKER = CLIENT = None
T = unittest.TestCase()
T.maxDiff = None


# --- the world and its calls ----------------------------------------------
def trusting_python(info):
    """Lets this script's interpreter call the interface directly."""
    info["GHZarvoTrustedClients"].append(
        {"executable": PYTHON, "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"})
    return info


def new_world(scenario):
    return BrokerWorld(BROKER, CLIENT, scenario, demo_world.ACCOUNTS, info=trusting_python)


def call(world, method, signature, *args, timeout=90):
    bus = world.bus()
    try:
        return bus.call_blocking(BUS_NAME, OBJECT_PATH, INTERFACE, method, signature,
                                 list(args), timeout=timeout)
    finally:
        bus.close()


def failure_of(world, method, signature, *args, timeout=90):
    try:
        call(world, method, signature, *args, timeout=timeout)
    except dbus.DBusException as error:
        T.assertEqual(error.get_dbus_name(), FAILURE, error.get_dbus_message())
        return error.get_dbus_message()
    return None


def pull_detail(world, pull):
    return json.loads(call(world, "PullDetail", "sxsss", pull.repository, pull.number,
                           pull.node_id, ps.VIEWER["login"], ps.VIEWER["node_id"]))


def pull_action_failure(world, pull, action, timeout=90):
    data = dbus.ByteArray(json.dumps(action, separators=(",", ":")).encode())
    return failure_of(world, "PullAction", "aysxsss", data, pull.repository, pull.number,
                      pull.node_id, ps.VIEWER["login"], ps.VIEWER["node_id"], timeout=timeout)


def writes(world):
    """Every request that could change something on GitHub."""
    return [(r["method"], r["path"], r["body"]) for r in world.requests()
            if r["method"] != "GET" and r["path"] != "/graphql"]


def api_commands(world):
    """(method, route) of every `gh api` child the broker started."""
    path = os.path.join(world.config_dir, "zarvopr-test-invocations.jsonl")
    commands = []
    with open(path) as log:
        for line in log:
            argv = json.loads(line)["argv"]
            if "--method" in argv:
                method = argv[argv.index("--method") + 1]
                commands.append((method, next(a for a in argv[1:] if a.startswith("/"))))
    return commands


def client_ok(world, *args):
    result = world.client(*args)
    T.assertEqual(result.returncode, 0, result.stderr)
    return result


# --- cases ------------------------------------------------------------------
GROUPS = []


def group(scenario_of):
    """Cases that share one world; they run in the order written."""
    cases = []
    GROUPS.append((scenario_of, cases))

    def register(function):
        cases.append(function)
        return function
    return register


detail_case = group(lambda: ps.scenario(detail_of=ps.OTHERS))


@detail_case
def detail_with_every_event_kind(world):
    detail = pull_detail(world, ps.OTHERS)
    T.assertEqual(detail["backend"], "gh-cli-v6")
    T.assertEqual((detail["pullID"], detail["repository"], detail["number"]),
                  (ps.OTHERS.node_id, ps.OTHERS.repository, ps.OTHERS.number))
    T.assertEqual((detail["state"], detail["isDraft"], detail["baseRef"], detail["headRef"]),
                  ("merged", False, "main", "retry-backoff"))
    T.assertEqual(detail["labels"], [{"name": "bug", "color": "d73a4a"},
                                     {"name": "area: api", "color": "0e8a16"}])
    T.assertEqual((detail["milestone"], detail["assignees"], detail["commitCount"]),
                  ("v2.4", ["octocat"], 4))
    # Requested first; octocat also reviewed but stays requested; the
    # author's own review and a pending one add nobody.
    T.assertEqual(detail["reviewers"], [
        {"name": "API Reviewers", "isTeam": True, "status": "requested",
         "slug": "api-reviewers"},
        {"name": "octocat", "isTeam": False, "status": "requested"},
        {"name": "hubot", "isTeam": False, "status": "changesRequested"}])

    events = detail["events"]
    T.assertEqual(events[0], {
        "id": "opened:" + ps.OTHERS.node_id, "kind": "opened", "actor": "monalisa",
        "date": ps.broker_date("2024-05-01T10:00:00Z"),
        "text": "Adds jittered back-off to idempotent requests.", "textTruncated": False})
    T.assertEqual(len({event["kind"] for event in events}), 16)
    T.assertEqual(len(events), len(ps.EVERY_KIND) + 1)
    T.assertEqual(detail["earlierEvents"], 0)
    for got, (node, expected) in zip(events[1:], ps.EVERY_KIND):
        want = {"id": node["id"], "textTruncated": False,
                "actor": node.get("actor", {}).get("login")}
        want.update(expected)
        if "date" in want:
            want["date"] = ps.broker_date(want["date"])
        elif node["__typename"] == "PullRequestReview":
            # submittedAt, with its fractional seconds, wins over createdAt.
            want["date"] = ps.broker_date("2024-05-01T12:05:00Z") + 0.25
        else:
            want["date"] = ps.broker_date(node["createdAt"])
        T.assertEqual(got, want, node["__typename"])


@detail_case
def show_prints_the_detail_safely(world):
    # Without --id the client finds the node id in the inbox.
    shown = client_ok(world, "show", ps.OTHERS.reference).stdout
    lines = shown.splitlines()
    T.assertEqual(lines[0], "octo-org/api#42  MERGED")
    T.assertIn("main ← retry-backoff · 4 commits", shown)
    T.assertIn("Labels: bug, area: api", shown)
    T.assertIn("Milestone: v2.4", shown)
    T.assertRegex(shown, r"team API Reviewers +requested")
    T.assertRegex(shown, r"@hubot +changesRequested")
    for line in ("@monalisa opened this", "@monalisa pushed 1111111",
                 "@monalisa requested a review from API Reviewers",
                 "@hubot reviewed (changesRequested)", "@monalisa force-pushed 2222222",
                 "@monalisa added the label bug", "@monalisa removed the label needs triage",
                 "@monalisa removed the review request for dependabot[bot]",
                 "@monalisa merged this 3333333", "@monalisa reopened this"):
        T.assertIn(line, shown)
    # GitHub's text never reaches the terminal with its control characters.
    T.assertNotIn("\x1b", shown)
    T.assertNotIn("\u202e", shown)
    T.assertIn("red", shown)
    # show reads; nothing is written on its behalf.
    T.assertEqual(writes(world), [])


@detail_case
def long_timeline_keeps_the_last_hundred(world):
    ps.use_scenario(world, ps.with_answers(ps.scenario(), graphql={
        "GHZarvoPull": {"status": 200, "json": ps.long_timeline_detail(ps.OTHERS)}}))
    detail = pull_detail(world, ps.OTHERS)
    events = detail["events"]
    T.assertEqual(len(events), 101)
    T.assertEqual(detail["earlierEvents"], 150)
    T.assertEqual(events[0]["kind"], "opened")
    T.assertEqual([e["id"] for e in events[1:]], ["IC_%d" % n for n in range(151, 251)])
    shown = client_ok(world, "show", ps.OTHERS.reference, "--id", ps.OTHERS.node_id).stdout
    T.assertIn("Timeline (150 earlier events not shown)", shown)
    T.assertIn("Comment 250", shown)


@detail_case
def detail_of_a_replaced_pull_request(world):
    # The number now names another pull request than the one the client saw.
    failure = failure_of(world, "PullDetail", "sxsss", ps.OTHERS.repository, ps.OTHERS.number,
                         "PR_kwDOstale", "", "")
    T.assertEqual(failure, "revisionChanged")


@detail_case
def followed_repositories_bound_detail_and_actions(world):
    # The list is kept in the user's home, which outlives the world.
    ps.use_scenario(world, ps.with_answers(ps.scenario(), {
        "GET /repos/octocat/hello-world": {"status": 200, "json": {
            "id": 1296269, "node_id": "MDEwOlJlcG9zaXRvcnkxMjk2MjY5",
            "name": "hello-world", "full_name": "octocat/hello-world", "private": False}},
        "GET /repos/octocat/hello-world/pulls": {"status": 200, "json": []},
    }, graphql={"GHZarvoPull": {"status": 200, "json": ps.graphql_pull(ps.OWN, [])}}))
    follow(world, ["octocat/hello-world"])
    try:
        before = len(world.requests())
        T.assertEqual(failure_of(world, "PullDetail", "sxsss", ps.OTHERS.repository,
                                 ps.OTHERS.number, ps.OTHERS.node_id, "", ""), "accessDenied")
        T.assertEqual(pull_action_failure(world, ps.OTHERS, {"comment": {"_0": "Hi"}}),
                      "accessDenied")
        T.assertEqual(world.requests()[before:], [])
        # The followed repository is named in any case.
        detail = json.loads(call(world, "PullDetail", "sxsss", "OctoCat/Hello-World",
                                 ps.OWN.number, ps.OWN.node_id, "", ""))
        T.assertEqual(detail["repository"], "octocat/hello-world")
    finally:
        follow(world, [])


def follow(world, repositories):
    call(world, "SetRepositories", "asss", dbus.Array(repositories, signature="s"),
         ps.VIEWER["login"], ps.VIEWER["node_id"])


action_case = group(ps.scenario)


def one_write(world, before, method, path):
    made = writes(world)[before:]
    T.assertEqual(len(made), 1, made)
    T.assertEqual(made[0][:2], (method, path))
    return made[0][2]


# (command line, announcement, confirmation, method, route, body check)
CLIENT_WRITES = [
    (["comment", ps.OWN.reference, "-m", "Ship it — ✓"], "Commenting as @octocat",
     "✓ Commented on octocat/hello-world#3", "POST",
     "/repos/octocat/hello-world/issues/3/comments", {"body": "Ship it — ✓"}),
    (["rerequest", ps.OWN.reference, "--user", "hubot", "--user", "monalisa",
      "--team", "api-reviewers"], "Re-requesting reviews as @octocat",
     "✓ Re-requested reviews on octocat/hello-world#3", "POST",
     "/repos/octocat/hello-world/pulls/3/requested_reviewers",
     {"reviewers": ["hubot", "monalisa"], "team_reviewers": ["api-reviewers"]}),
    (["rerequest", ps.OWN.reference, "--team", "api-reviewers"],
     "Re-requesting reviews as @octocat", "✓ Re-requested reviews on", "POST",
     "/repos/octocat/hello-world/pulls/3/requested_reviewers",
     {"reviewers": [], "team_reviewers": ["api-reviewers"]}),
    (["rerun", ps.OWN.reference, "3003"], "Re-running failed jobs as @octocat",
     "✓ Re-ran the failed jobs of run 3003", "POST",
     "/repos/octocat/hello-world/actions/runs/3003/rerun-failed-jobs", "{}"),
    (["close", ps.OWN.reference, "--yes"], "Closing as @octocat",
     "✓ Closed octocat/hello-world#3", "PATCH", "/repos/octocat/hello-world/pulls/3",
     {"state": "closed"}),
]


@action_case
def client_writes_send_exactly_one_request(world):
    ps.use_scenario(world, ps.with_answers(ps.scenario(), graphql={
        "GHZarvoPull": {"status": 200, "json": ps.graphql_pull(ps.OWN, [], state="OPEN")}}))
    for argv, announcement, confirmation, method, route, body in CLIENT_WRITES:
        before = len(writes(world))
        result = client_ok(world, *argv)
        T.assertIn(announcement, result.stderr, argv)
        T.assertIn(confirmation, result.stdout, argv)
        sent = one_write(world, before, method, route)
        if isinstance(body, str):
            T.assertEqual(sent, body, argv)  # the two bytes, not a serialised object
        else:
            T.assertEqual(json.loads(sent), body, argv)
    request = [r for r in world.requests() if r["method"] == "PATCH"][-1]
    T.assertEqual(request["headers"]["authorization"], "token gho_demo_octocat")


@action_case
def close_asks_unless_told(world):
    before = len(writes(world))
    result = world.client("close", ps.OWN.reference)
    T.assertNotEqual(result.returncode, 0)
    T.assertIn("pass --yes", result.stderr)
    T.assertEqual(writes(world)[before:], [])


@action_case
def closing_another_accounts_pull_request(world):
    ps.use_scenario(world, ps.with_answers(ps.scenario(), graphql={
        "GHZarvoPull": {"status": 200, "json": ps.graphql_pull(ps.OTHERS, [], state="OPEN")}}))
    before = len(writes(world))
    T.assertEqual(pull_action_failure(world, ps.OTHERS, {"close": {}}), "accessDenied")
    result = world.client("close", ps.OTHERS.reference, "--yes")
    T.assertNotEqual(result.returncode, 0)
    T.assertIn("Closing as @octocat", result.stderr)
    T.assertIn("GitHub refused access", result.stderr)
    T.assertEqual(writes(world)[before:], [])
    # Anyone may comment on it, though.
    T.assertIsNone(pull_action_failure(world, ps.OTHERS, {"comment": {"_0": "Thanks!"}}))
    one_write(world, before, "POST", "/repos/octo-org/api/issues/42/comments")


def answered(route, answer):
    return ps.with_answers(ps.scenario(), {route: answer})


COMMENTS = "POST /repos/octocat/hello-world/issues/3/comments"
REVIEWERS = "POST /repos/octocat/hello-world/pulls/3/requested_reviewers"
CLOSE = "PATCH /repos/octocat/hello-world/pulls/3"
RERUN = "POST /repos/octocat/hello-world/actions/runs/3003/rerun-failed-jobs"
REFUSALS = [
    ("comment answered 201 by another author", COMMENTS,
     {"status": 201, "json": ps.issue_comment(ps.OWN, "Ship it", author=ps.HUBOT)},
     {"comment": {"_0": "Ship it"}}, "uncertainSubmission"),
    ("close answered 200 but still open", CLOSE, {"status": 200, "json": ps.rest_pull(ps.OWN)},
     {"close": {}}, "uncertainSubmission"),
    ("review request answered 422", REVIEWERS,
     {"status": 422, "json": {
         "message": "Reviews may only be requested from collaborators.",
         "documentation_url": "https://docs.github.com/rest/pulls/review-requests"}},
     {"rerequestReviews": {"users": ["outsider"], "teams": []}}, "accessDenied"),
    ("re-run answered 502", RERUN, {"status": 502, "body": "Bad Gateway"},
     {"rerunFailedJobs": {"runID": 3003}}, "uncertainSubmission"),
]


@action_case
def refused_and_unproven_writes(world):
    for name, route, answer, action, issue in REFUSALS:
        ps.use_scenario(world, answered(route, answer))
        before = len(writes(world))
        T.assertEqual(pull_action_failure(world, ps.OWN, action), issue, name)
        method, path = route.split(" ")
        one_write(world, before, method, path)


@action_case
def rerun_of_a_run_that_cannot_be_rerun(world):
    run = "GET /repos/octocat/hello-world/actions/runs/3003"
    cases = [("still running", ps.workflow_run(ps.OWN, "in_progress", None),
              "githubInvalidRequest"),
             ("succeeded", ps.workflow_run(ps.OWN, "completed", "success"),
              "githubInvalidRequest"),
             ("of another commit", dict(ps.workflow_run(ps.OWN), head_sha="f" * 40),
              "revisionChanged")]
    for name, record, issue in cases:
        ps.use_scenario(world, answered(run, {"status": 200, "json": record}))
        before = len(writes(world))
        T.assertEqual(pull_action_failure(world, ps.OWN, {"rerunFailedJobs": {"runID": 3003}}),
                      issue, name)
        T.assertEqual(writes(world)[before:], [], name)


@action_case
def write_whose_gh_command_times_out(world):
    # Longer than the broker's 35-second limit on one gh command.
    ps.use_scenario(world, answered(COMMENTS, {
        "status": 201, "json": ps.issue_comment(ps.OWN, "Slow"), "delay": 40}))
    before = len(writes(world))
    T.assertEqual(pull_action_failure(world, ps.OWN, {"comment": {"_0": "Slow"}}, timeout=120),
                  "uncertainSubmission")
    one_write(world, before, "POST", "/repos/octocat/hello-world/issues/3/comments")


gate_case = group(lambda: ps.with_answers(ps.scenario(), {
    # An answer that spends the last request of the budget closes the gate.
    "GET " + ps.OWN.route(): {"status": 200, "json": ps.rest_pull(ps.OWN), "headers": {
        "X-RateLimit-Limit": "5000", "X-RateLimit-Remaining": "0",
        "X-RateLimit-Used": "5000", "X-RateLimit-Resource": "core",
        "X-RateLimit-Reset": str(int(time.time()) + 1800)}}}))


@gate_case
def write_behind_the_closed_rate_limit_gate(world):
    T.assertEqual(pull_action_failure(world, ps.OWN, {"close": {}}), "throttled")
    T.assertEqual(writes(world), [])
    commands = api_commands(world)
    T.assertIn(("GET", ps.OWN.route()), commands)
    T.assertEqual([c for c in commands if c[0] != "GET"], [])


# --- running ------------------------------------------------------------------
def run_all(only):
    runner = CaseRunner()
    for scenario_of, cases in GROUPS:
        cases = [case for case in cases if only in case.__name__]
        if not cases:
            continue
        with new_world(scenario_of()) as world:
            for case in cases:
                runner.run(case.__name__, case, world)
    return runner.finish()


def main():
    global BROKER, CLIENT
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--as-throwaway-user", action="store_true")
    parser.add_argument("-k", dest="only", default="", help="run the cases whose name has this")
    options = parser.parse_args()
    BROKER, CLIENT = os.path.abspath(options.broker), os.path.abspath(options.client)
    if not options.as_throwaway_user:
        if os.geteuid() != 0:
            print("NOTICE: skipped; needs root to run the broker as a throwaway user, so that "
                  "your own broker folder is neither read nor changed")
            print("0 passed, 0 failed")
            return 0
        return rerun_as_throwaway_user(
            __file__, ["--broker", BROKER, "--client", CLIENT, "-k", options.only], "pulls")
    T.assertNotEqual(pwd.getpwuid(os.geteuid()).pw_name, "root")
    return run_all(options.only)


if __name__ == "__main__":
    sys.exit(main())
