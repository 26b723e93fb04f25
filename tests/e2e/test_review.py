#!/usr/bin/python3
"""Review submission end to end with the real polkit: the broker, its bus and
its clients run as a throwaway user (polkit always authorizes root), polkitd
on a private system bus answers the shipped review action as each case needs,
and an agent stands in for the person at the prompt. The fake GitHub behind
the real gh records what was sent.

    test_review.py --broker PATH --client PATH

Needs root; skips with a notice otherwise.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import review_polkit  # noqa: E402
from broker_env import BrokerWorld, earlier_private_folder, private_folder  # noqa: E402
from demo_world import ACCOUNTS, VIEWER  # noqa: E402
from review_polkit import PYTHON, PolkitSystem, wait_for  # noqa: E402
from review_scenarios import (API, DRAFT, WEB, posted, posts, rest_pull, review,  # noqa: E402
                              scenario, set_answer)

BROKER = CLIENT = None
FAILURE = "org.zarvopr.Broker1.Failure"
CALLER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "review_caller.py")
# Longer than the broker's 35 s gh time-out, and than the bus default of 25 s.
REVIEW_TIMEOUT = 300


class CaseFailed(Exception):
    pass


def expect(actual, wanted, what):
    if actual != wanted:
        raise CaseFailed("%s: got %r, wanted %r" % (what, actual, wanted))


def trusting_callers(info):
    info["GHZarvoTrustedClients"].append({"executable": os.path.realpath(PYTHON),
                                          "identifier": "org.zarvopr.Client",
                                          "team": "ZARVOPR000"})
    return info


class Caller:
    """A client process of the test user speaking D-Bus (review_caller.py)."""

    def __init__(self, world):
        self.process = subprocess.Popen(
            [PYTHON, CALLER, world.address], env=world.client_environment(),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, **world.as_user())
        self.answers = {}
        self.ready = False
        self.changed = threading.Condition()
        self.serial = 0
        threading.Thread(target=self._read, daemon=True).start()
        self._until("the caller", lambda: self.ready)

    @property
    def pid(self):
        return self.process.pid

    def _read(self):
        for line in self.process.stdout:
            record = json.loads(line)
            with self.changed:
                if record.get("ready"):
                    self.ready = True
                else:
                    self.answers[record["id"]] = record
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def _until(self, what, condition, limit=REVIEW_TIMEOUT + 30):
        with self.changed:
            if not self.changed.wait_for(lambda: condition() or self.process.poll() is not None,
                                         timeout=limit) or not condition():
                raise CaseFailed("no answer for " + what)

    def start(self, method, signature=None, *args, timeout=60):
        self.serial += 1
        request = {"id": self.serial, "method": method, "signature": signature,
                   "args": list(args), "timeout": timeout}
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        return self.serial

    def outcome(self, ident):
        """"ok" with the result, or the failure's wire string."""
        self._until("call %d" % ident, lambda: ident in self.answers)
        answer = self.answers.pop(ident)
        if "error" in answer:
            name, message = answer["error"]
            return message if name == FAILURE else "%s: %s" % (name, message)
        return ("ok",) + tuple(answer["result"])

    def call(self, method, signature=None, *args, timeout=60):
        return self.outcome(self.start(method, signature, *args, timeout=timeout))

    def inbox(self):
        # Loads are spaced 10 s apart; a case that loads twice waits its turn.
        answer = self.call("LoadInbox", "ssb", "", "", False)
        while answer == "refreshTooSoon":
            time.sleep(0.5)
            answer = self.call("LoadInbox", "ssb", "", "", False)
        expect(answer[0] if isinstance(answer, tuple) else answer, "ok", "LoadInbox")
        rows = json.loads(answer[1])["rows"]
        return {row["repository"]: row for row in rows}

    def review(self, row, verdict, body=""):
        answer = self.call("Review", "ssss", row["id"], row["revision"], verdict, body,
                           timeout=REVIEW_TIMEOUT)
        return "ok" if answer == ("ok",) else answer

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdin.close()


class Case:
    """One world of the test user: its bus, broker and fake GitHub, and the
    callers and agents the case started. The broker's private folder goes
    with it, so no ledger entry outlives its case."""

    def __init__(self, system, world_scenario=None):
        self.system = system
        self.world = BrokerWorld(BROKER, CLIENT, world_scenario or scenario(), ACCOUNTS,
                                 info=trusting_callers, run_as=review_polkit.USER)
        self.callers = []
        self.agents = []

    def __enter__(self):
        self.world.__enter__()
        return self

    def caller(self):
        caller = Caller(self.world)
        self.callers.append(caller)
        return caller

    def agent(self, caller, mode):
        agent = self.system.agent(caller.pid, mode)
        self.agents.append(agent)
        return agent

    def client(self, *args):
        return self.world.client(*args)

    def __exit__(self, *_):
        for agent in self.agents:
            agent.stop()
        for caller in self.callers:
            caller.close()
        self.world.__exit__(None, None, None)
        uid = self.system.user.pw_uid
        wait_for("the test user's processes to end", lambda: not processes_of(uid))
        home = self.system.user.pw_dir
        shutil.rmtree(private_folder(home), ignore_errors=True)
        shutil.rmtree(os.path.join(home, "Library"), ignore_errors=True)


def processes_of(uid):
    """Live processes of uid; a zombie waiting for its reaper does not count."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.stat("/proc/" + name).st_uid != uid:
                    continue
                with open("/proc/%s/stat" % name) as stat:
                    if stat.read().rsplit(") ", 1)[1].startswith("Z"):
                        continue
            except (FileNotFoundError, ProcessLookupError):
                continue
            found.append(int(name))
    return found


def sent(world, pull):
    return [json.loads(r["body"]) for r in posts(world, pull)]


# --- the cases -------------------------------------------------------------

def approve_once_then_again(system):
    system.answer("auth")
    with Case(system) as case:
        caller = case.caller()
        agent = case.agent(caller, "password")
        row = caller.inbox()[API.repository]
        expect(caller.review(row, "approve"), "ok", "first approval")
        expect(sent(case.world, API), [{"event": "APPROVE", "commit_id": API.head}], "POSTs")
        begins = agent.events("begin")
        expect([(b["action"], b["details"].get("polkit.subject-pid"), b.get("helper"))
                for b in begins],
               [("org.zarvopr.broker.review", str(caller.pid), "SUCCESS")], "prompts")
        # The installed action names the user as its owner, so polkit shows
        # the broker's own text for this review.
        expect(begins[0]["message"], "Approve: octo-org/api #42 @monalisa (aaaaaaaaaaaa)",
               "the dialog's message")

        expect(caller.review(row, "approve"), "previouslyApproved", "the same approval again")
        expect(len(agent.events("begin")), 1, "prompts after the second approval")
        expect(len(posts(case.world)), 1, "POSTs after the second approval")


def approval_recorded_by_an_earlier_version(system):
    """The ledger in the folder earlier versions used still fences approvals."""
    system.answer("auth")
    with Case(system) as case:
        user = system.user
        earlier = earlier_private_folder(user.pw_dir)
        os.makedirs(earlier, mode=0o700)
        for folder in (os.path.join(user.pw_dir, "Library"), os.path.dirname(earlier), earlier):
            os.chown(folder, user.pw_uid, user.pw_gid)
        key = "%s/%s#%d@%s" % (VIEWER["login"], API.repository, API.number, API.head)
        ledger = os.path.join(earlier, "submission-ledger.json")
        with open(ledger, "w") as out:
            json.dump({"entries": {key: "confirmed"}}, out)
        os.chown(ledger, user.pw_uid, user.pw_gid)
        caller = case.caller()
        agent = case.agent(caller, "password")
        row = caller.inbox()[API.repository]
        expect(caller.review(row, "approve"), "previouslyApproved", "an approval sent before")
        expect(len(agent.events("begin")), 0, "prompts")
        expect(len(posts(case.world)), 0, "POSTs")


def head_moved_since_the_inbox(system):
    system.answer("yes")
    with Case(system) as case:
        caller = case.caller()
        rows = caller.inbox()
        moved = {"status": 200, "json": rest_pull(API, head="f" * 40)}
        set_answer(case.world, "GET " + API.pull_path, moved)
        for verdict, body in [("approve", ""), ("requestChanges", "Needs a test."),
                              ("comment", "One question inline.")]:
            expect(caller.review(rows[API.repository], verdict, body), "revisionChanged", verdict)
        expect(posts(case.world), [], "POSTs")


def drafts_take_comments_only(system):
    # An agent that would dismiss any prompt: a prompt would show as
    # authorizationCanceled and in its log.
    system.answer("auth")
    with Case(system) as case:
        caller = case.caller()
        agent = case.agent(caller, "cancel")
        row = caller.inbox()[DRAFT.repository]
        for verdict, body in [("approve", ""), ("requestChanges", "Not yet.")]:
            expect(caller.review(row, verdict, body), "draftPullRequest", verdict)
        expect(caller.review(row, "comment", "  Early look: the split reads well.\n"), "ok",
               "comment")
        expect(sent(case.world, DRAFT), [{"event": "COMMENT", "commit_id": DRAFT.head,
                                          "body": "  Early look: the split reads well.\n"}],
               "POSTs")
        expect(agent.events(), [], "prompts")


def the_largest_body_reaches_github(system):
    # 60000 characters of 4 bytes each: 240 KB through the real gh's input.
    system.answer("yes")
    with Case(system) as case:
        caller = case.caller()
        rows = caller.inbox()
        text = "\U0001F600" * 60000
        set_answer(case.world, "POST " + API.reviews_path, posted(API, "REQUEST_CHANGES"))
        expect(caller.review(rows[API.repository], "requestChanges", text), "ok", "changes")
        expect(sent(case.world, API), [{"event": "REQUEST_CHANGES", "commit_id": API.head,
                                        "body": text}], "POSTs")
        expect(caller.review(rows[WEB.repository], "comment", text + "x"), "responseInvalid",
               "one character more")
        expect(len(posts(case.world)), 1, "POSTs in the end")


def authorization_refused(system):
    # answer of the rules, an active local session, agent mode (None: no
    # agent), outcome. polkit's "no" without a session (ssh, a locked seat)
    # is not a failed authentication.
    rows = [("no", True, None, "authorizationFailed"),
            ("no", False, None, "authorizationUnavailable"),
            ("auth", True, "cancel", "authorizationCanceled"),
            ("auth", True, None, "authorizationUnavailable"),
            ("auth", True, "wrong-password", "authorizationFailed"),
            ("auth", False, "wrong-password", "authorizationUnavailable")]
    with Case(system) as case:
        caller = case.caller()
        row = caller.inbox()[WEB.repository]
        for answer, session, mode, outcome in rows:
            system.answer(answer)
            system.login_session(session)
            agent = None
            if mode == "wrong-password":
                agent = system.agent(caller.pid, "password:not-" + system.password)
            elif mode:
                agent = system.agent(caller.pid, mode)
            try:
                expect(caller.review(row, "approve"), outcome,
                       "%s/%s/%s" % (answer, "session" if session else "none", mode))
                if agent:
                    expect(len(agent.events("begin")), 1, "prompts for %s" % mode)
            finally:
                system.login_session(True)
                if agent:
                    agent.stop()
        expect(posts(case.world), [], "POSTs after refusals")
        # A refusal reserves nothing: the approval goes through once confirmed.
        system.answer("yes")
        expect(caller.review(row, "approve"), "ok", "approval once allowed")
        expect(len(posts(case.world, WEB)), 1, "POSTs")


def busy_while_at_the_prompt(system):
    system.answer("auth")
    with Case(system) as case:
        caller = case.caller()
        agent = case.agent(caller, "wait")
        row = caller.inbox()[API.repository]
        caller.start("Review", "ssss", row["id"], row["revision"], "approve", "",
                     timeout=REVIEW_TIMEOUT)
        wait_for("the prompt", lambda: agent.events("begin"))
        other = case.caller()
        for who, method, signature, args in [
                (caller, "SelectAccount", "ss", ("hubot", "")),
                (other, "SelectAccount", "ss", ("octocat", "")),
                (other, "SetRepositories", "asss", (["octo-org/api"], "octocat",
                                                   VIEWER["node_id"]))]:
            expect(who.call(method, signature, *args), "busy", method)
        expect(agent.events("cancel"), [], "withdrawn prompts while waiting")

        # The client leaving withdraws its prompt and frees the session.
        caller.close()
        cookie = agent.events("begin")[0]["cookie"]
        wait_for("the prompt to be withdrawn", lambda: agent.events("cancel"))
        expect([c["cookie"] for c in agent.events("cancel")], [cookie], "withdrawn prompt")
        wait_for("the session to be free",
                 lambda: other.call("ConnectionInfo")[0] == "ok")
        expect(posts(case.world), [], "POSTs")
        system.answer("yes")
        expect(other.review(other.inbox()[API.repository], "approve"), "ok",
               "approval after the withdrawn one")


def slow_first_check():
    """A world whose first read of the api pull request takes 8 s: clients
    come and go while a review waits for it."""
    world_scenario = scenario()
    normal = world_scenario["rest"]["GET " + API.pull_path]
    world_scenario["rest"]["GET " + API.pull_path] = [dict(normal, delay=8), normal]
    return world_scenario


def wait_for_the_check(case):
    wait_for("the gateway check", lambda: any(
        r["path"] == API.pull_path for r in case.world.requests()))


def review_outlives_other_clients(system):
    # A desktop client keeps its connection and reviews, while a terminal
    # command and another client connect and leave.
    system.answer("yes")
    with Case(system, slow_first_check()) as case:
        desktop = case.caller()
        row = desktop.inbox()[API.repository]
        pending = desktop.start("Review", "ssss", row["id"], row["revision"], "approve", "",
                                timeout=REVIEW_TIMEOUT)
        wait_for_the_check(case)
        case.client("status")
        other = case.caller()
        expect(other.call("ConnectionInfo"), "busy", "the other client's call")
        other.close()
        expect(desktop.outcome(pending), ("ok",), "review")
        expect(sent(case.world, API), [{"event": "APPROVE", "commit_id": API.head}], "POSTs")


def review_ends_with_the_client_whose_inbox_it_came_from(system):
    system.answer("yes")
    with Case(system, slow_first_check()) as case:
        loader = case.caller()
        reviewer = case.caller()
        row = loader.inbox()[API.repository]
        pending = reviewer.start("Review", "ssss", row["id"], row["revision"], "approve", "",
                                 timeout=REVIEW_TIMEOUT)
        wait_for_the_check(case)
        loader.close()
        expect(reviewer.outcome(pending), "locked", "review")
        expect(posts(case.world), [], "POSTs")


def client_commands(system):
    # The client's own prompt cannot get an agent in time (its pid is known
    # only once it runs), so polkit answers yes here. Each command waits for
    # the broker's 10 s inbox spacing: the commands are few.
    system.answer("yes")
    with Case(system) as case:
        listed = case.client("inbox", "--json")
        expect(listed.returncode, 0, "inbox: " + listed.stderr)
        rows = {r["repository"]: r for r in json.loads(listed.stdout)["rows"]}
        set_answer(case.world, "POST " + API.reviews_path, posted(API, "REQUEST_CHANGES"))
        text = "Please cover the retry path with a test."
        # The client prints what is being confirmed, in the dialog's words.
        commands = [
            (WEB, ["approve"], "✓ Approved octo-org/web#7\n",
             "Confirm: Approve: octo-org/web #7 @hubot (bbbbbbbbbbbb)\n",
             {"event": "APPROVE", "commit_id": WEB.head}),
            (API, ["request-changes", "-m", text], "✓ Requested changes on octo-org/api#42\n",
             "Confirm: Request changes: octo-org/api #42 @monalisa (aaaaaaaaaaaa)\n",
             {"event": "REQUEST_CHANGES", "commit_id": API.head, "body": text}),
        ]
        for pull, words, output, confirm, body in commands:
            result = case.client("review", rows[pull.repository]["id"], *words)
            expect((result.returncode, result.stdout), (0, output),
                   "review %s: %s" % (words[0], result.stderr))
            expect(result.stderr.endswith(confirm), True, "the reason printed: " + result.stderr)
            expect(sent(case.world, pull), [body], "POST for " + words[0])

        set_answer(case.world, WEB.reviews_route(), {"status": 200, "json": [
            review(WEB, "APPROVED", ident=9)]})
        resolved = case.client("resolve", rows[WEB.repository]["id"])
        expect((resolved.returncode, resolved.stdout),
               (0, "✓ GitHub shows the approval of octo-org/web#7\n"), "resolve: " + resolved.stderr)
        expect(len(posts(case.world)), 2, "POSTs")


def uncertain_then_resolved(system):
    # The one case that waits for the broker's gh time-out (35 s): through the
    # client, which shows that it waits longer than the bus default of 25 s.
    system.answer("yes")
    world_scenario = scenario()
    world_scenario["rest"]["POST " + API.reviews_path] = dict(posted(API, "APPROVE"), delay=40)
    with Case(system, world_scenario) as case:
        # gh gives up on the slow answer: the fake's broken pipe is expected.
        case.world.fake.server.handle_error = lambda request, address: None
        listed = case.client("inbox", "--json")
        expect(listed.returncode, 0, "inbox: " + listed.stderr)
        ticket = {r["repository"]: r for r in json.loads(listed.stdout)["rows"]}[
            API.repository]["id"]
        timed_out = case.client("review", ticket, "approve")
        expect(timed_out.returncode != 0, True, "exit status after the time-out")
        expect("it is not known whether GitHub received it" in timed_out.stderr, True,
               "explanation: " + timed_out.stderr)
        expect(len(posts(case.world, API)), 1, "POSTs")

        caller = case.caller()
        row = caller.inbox()[API.repository]
        expect(caller.review(row, "approve"), "uncertainSubmission", "approval while unsettled")
        expect(len(posts(case.world, API)), 1, "POSTs while unsettled")

        set_answer(case.world, API.reviews_route(), {"status": 200, "json": [
            review(API, "APPROVED", ident=9)]})
        resolved = caller.call("ResolveUncertainApproval", "ss", row["id"], row["revision"])
        expect(resolved[0], "ok", "resolve")
        expect(json.loads(resolved[1]), {"backend": "gh-cli-v6", "approved": True},
               "resolution")
        expect(caller.review(row, "approve"), "previouslyApproved", "approval once settled")
        expect(len(posts(case.world, API)), 1, "POSTs in the end")


CASES = [
    approve_once_then_again,
    approval_recorded_by_an_earlier_version,
    head_moved_since_the_inbox,
    drafts_take_comments_only,
    the_largest_body_reaches_github,
    authorization_refused,
    busy_while_at_the_prompt,
    review_outlives_other_clients,
    review_ends_with_the_client_whose_inbox_it_came_from,
    client_commands,
    uncertain_then_resolved,
]


def run(cases):
    passed = failed = 0
    with PolkitSystem() as system:
        for case in cases:
            try:
                case(system)
            except Exception as error:  # a broken case must not stop the others
                failed += 1
                print("FAIL %s: %s" % (case.__name__, error), flush=True)
                if not isinstance(error, CaseFailed):
                    traceback.print_exc()
            else:
                passed += 1
                print("PASS %s" % case.__name__, flush=True)
    return passed, failed


def main():
    global BROKER, CLIENT
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("-k", dest="only", help="run the cases whose name contains this")
    options = parser.parse_args()
    BROKER, CLIENT = os.path.abspath(options.broker), os.path.abspath(options.client)
    if os.geteuid() != 0:
        print("review e2e skipped: needs root (polkit authorizes root always, so the broker "
              "and its client run as a throwaway user)")
        print("0 passed, 0 failed")
        return 0
    missing = review_polkit.missing_tools()
    if missing:
        print("review e2e skipped: missing " + ", ".join(missing))
        print("0 passed, 0 failed")
        return 0
    review_polkit.enter_private_mounts()
    cases = [c for c in CASES if not options.only or options.only in c.__name__]
    passed, failed = run(cases)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
