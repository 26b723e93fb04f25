"""The demo GitHub as the desktop companion sees it: the demo world's two
accounts (octocat and hubot, each with an inbox of its own), pull requests in
every section with checks, previews, labels, reviewers and timelines, and
GitHub's answers to every action and review the app offers.

- octo-org/api #42 (monalisa): review requested; approving it goes through.
- octo-org/web #7 (hubot): review requested; GitHub takes the approval but
  answers with nothing that proves it (uncertain), and shows it afterwards.
- octocat/hello-world #3 (octocat's own): a failed workflow run to re-run,
  reviewers to ask again, every kind of timeline event, and it can be closed.

    scenario()      the fake GitHub's answers
    trusting(*executables)  an Info.json edit that trusts more clients
"""
import copy
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import demo_world  # noqa: E402
import pull_scenarios  # noqa: E402
from demo_world import ago, check_run, status  # noqa: E402

ACCOUNTS = demo_world.ACCOUNTS
OCTOCAT = demo_world.VIEWER
HUBOT = {"login": "hubot", "id": 2, "node_id": "MDQ6VXNlcjI=", "type": "User"}
MONALISA = {"login": "monalisa", "id": 1, "node_id": "MDQ6VXNlcjE=", "type": "User"}
TOKENS = {"octocat": "gho_demo_octocat", "hubot": "gho_demo_hubot"}


class Pull:
    def __init__(self, repository, number, node_id, title, author, head, rollup, contexts,
                 draft=False, labels=(), request=None, body="", run_id=None, reviewers=()):
        self.repository = repository
        self.number = number
        self.node_id = node_id
        self.title = title
        self.author = author
        self.head = head
        self.rollup = rollup
        self.contexts = contexts
        self.draft = draft
        self.labels = list(labels)
        self.request = request  # node id of the review request for the viewer
        self.body = body
        self.run_id = run_id
        self.reviewers = list(reviewers)

    def route(self, tail=""):
        return "/repos/%s/pulls/%d%s" % (self.repository, self.number, tail)

    def issue_route(self, tail=""):
        return "/repos/%s/issues/%d%s" % (self.repository, self.number, tail)

    @property
    def key(self):
        return "%s#%d" % (self.repository, self.number)


def actions_run(repository, run, name, conclusion):
    return check_run("CR_%s_%d" % (name, run), name, conclusion,
                     "https://github.com/%s/actions/runs/%d/job/%d" % (repository, run, run * 10))


API = Pull("octo-org/api", 42, "PR_kwDOA1", "Retry idempotent requests with jittered back-off",
           MONALISA, "a" * 40, "SUCCESS", [
               actions_run("octo-org/api", 1001, "build", "SUCCESS"),
               actions_run("octo-org/api", 1001, "test (ubuntu-latest)", "SUCCESS"),
               actions_run("octo-org/api", 1001, "test (macos-latest)", "SUCCESS"),
               status("SC_1", "Preview deployment", "SUCCESS",
                      "https://api-git-retry-octo-org.vercel.app"),
           ], labels=[("enhancement", "a2eeef"), ("area: networking", "0e8a16")],
           request="RRE_kwDOA42", reviewers=[("hubot", "COMMENTED")],
           body="Idempotent requests now retry with jittered exponential back-off.\n\n"
                "The delay is capped at 30 s; non-idempotent requests never retry.")
WEB = Pull("octo-org/web", 7, "PR_kwDOA2", "Dark mode for the settings page", HUBOT, "b" * 40,
           "FAILURE", [
               actions_run("octo-org/web", 2002, "lint", "FAILURE"),
               status("SC_2", "ci/circleci: e2e", "PENDING",
                      "https://circleci.com/gh/octo-org/web/77"),
           ], labels=[("ui", "fbca04")], request="RRE_kwDOA7",
           body="Follows the system colour scheme; the toggle stays for those who want it.")
EXPORTS = Pull("octo-org/api", 45, "PR_kwDOA5", "Stream large exports instead of buffering them",
               MONALISA, "e" * 40, "PENDING", [
                   actions_run("octo-org/api", 1010, "build", "SUCCESS"),
                   dict(check_run("CR_45_2", "test (ubuntu-latest)", None,
                                  "https://github.com/octo-org/api/actions/runs/1010/job/2"),
                        status="IN_PROGRESS"),
               ], labels=[("performance", "5319e7")], request="RRE_kwDOA45")
INFRA = Pull("octo-org/infra", 118, "PR_kwDOA6",
             "Rotate the staging database credentials every 30 days", HUBOT, "f" * 40, "SUCCESS", [
                 actions_run("octo-org/infra", 5005, "terraform plan", "SUCCESS"),
             ], labels=[("security", "d73a4a")], request="RRE_kwDOA118")
OWN = Pull("octocat/hello-world", 3, "PR_kwDOA3", "Document the release checklist", OCTOCAT,
           "c" * 40, "FAILURE", [
               actions_run("octocat/hello-world", 3003, "docs", "SUCCESS"),
               actions_run("octocat/hello-world", 3003, "links", "FAILURE"),
               status("SC_3", "Preview deployment", "SUCCESS",
                      "https://hello-world-pr-3.netlify.app"),
           ], labels=[("documentation", "0075ca")], run_id=3003,
           reviewers=[("monalisa", "CHANGES_REQUESTED"), ("hubot", "APPROVED")])
GUIDE = Pull("octocat/hello-world", 4, "PR_kwDOA8", "Add a contributing guide", OCTOCAT, "9" * 40,
             "SUCCESS", [actions_run("octocat/hello-world", 3010, "docs", "SUCCESS")],
             draft=True)
CACHE = Pull("octo-org/api", 39, "PR_kwDOA4", "Cache the installation token per host", HUBOT,
             "d" * 40, "SUCCESS", [actions_run("octo-org/api", 990, "build", "SUCCESS")])
# A review request that arrives after the app's first load.
LATENCIES = Pull("octo-org/infra", 119, "PR_kwDOA9", "Expose p99 & p999 latencies <per route>",
                 HUBOT, "7" * 40, "SUCCESS",
                 [actions_run("octo-org/infra", 5010, "terraform plan", "SUCCESS")],
                 request="RRE_kwDOA119")
# hubot's own inbox: octocat's pull request waits for its review.
FOR_HUBOT = Pull("octocat/hello-world", 3, "PR_kwDOA3", OWN.title, OCTOCAT, OWN.head, "FAILURE",
                 OWN.contexts, request="RRE_kwDOH3")

REQUESTED = [API, WEB, EXPORTS, INFRA]
AUTHORED = [OWN, GUIDE]


def node(pull, viewer=OCTOCAT, created_days=8, updated_hours=3):
    value = demo_world.pull(pull.node_id, pull.repository, pull.number, pull.title,
                            pull.author["login"], pull.author["node_id"], pull.head, pull.rollup,
                            pull.contexts, draft=pull.draft)
    value["createdAt"] = ago(created_days)
    value["updatedAt"] = ago(0, updated_hours)
    if pull.request:
        value["timelineItems"] = {"nodes": [{
            "id": pull.request, "createdAt": ago(1),
            "requestedReviewer": {"__typename": "User", "id": viewer["node_id"]}}]}
    return value


def reviewed_node():
    # The demo's own reviewed pull request: approved by octocat, commented on since.
    return copy.deepcopy(demo_world.PULLS_REVIEWED[0])


def inbox(requested, authored, reviewed):
    return {"status": 200, "json": {"data": {
        "requested": demo_world.search(requested),
        "authored": demo_world.search(authored),
        "reviewed": demo_world.search(reviewed)}}}


def person(who):
    return {"login": who["login"], "id": who["id"], "node_id": who["node_id"],
            "type": who["type"]}


def rest_pull(pull, state="open", requested=(OCTOCAT,)):
    owner, name = pull.repository.split("/")
    return {
        "url": "https://api.github.com" + pull.route(),
        "id": 1296269 + pull.number, "node_id": pull.node_id, "number": pull.number,
        "state": state, "locked": False, "title": pull.title, "user": person(pull.author),
        "body": pull.body, "draft": pull.draft, "created_at": ago(8), "updated_at": ago(0, 3),
        "closed_at": ago(0) if state == "closed" else None, "merged_at": None,
        "requested_reviewers": [person(who) for who in requested], "requested_teams": [],
        "head": {"label": "%s:change-%d" % (owner, pull.number), "ref": "change-%d" % pull.number,
                 "sha": pull.head, "user": person(pull.author)},
        "base": {"label": owner + ":main", "ref": "main", "sha": "8" * 40,
                 "repo": {"full_name": pull.repository, "name": name}},
    }


def review(pull, who, state, ident, submitted=None):
    return {
        "id": 80000 + pull.number * 10 + ident, "node_id": "PRR_%d_%d" % (pull.number, ident),
        "user": person(who), "body": "", "state": state,
        "html_url": "https://github.com/%s/pull/%d#pullrequestreview-%d" % (
            pull.repository, pull.number, ident),
        "commit_id": pull.head, "submitted_at": submitted or ago(0, 1),
        "author_association": "MEMBER",
    }


def timeline_events(pull):
    events = [{"event": "labeled", "id": 1, "node_id": "LE_%d" % pull.number,
               "created_at": ago(2), "label": {"name": "enhancement"}}]
    if pull.request:
        events.append({"event": "review_requested", "id": 2, "node_id": pull.request,
                       "created_at": ago(1), "requested_reviewer": person(OCTOCAT),
                       "review_requester": person(pull.author)})
    return events


def graphql_detail(pull, nodes, state="OPEN"):
    reviewers = [{"author": {"login": login}, "state": value} for login, value in pull.reviewers]
    return {"status": 200, "json": {"data": {"repository": {"pullRequest": {
        "id": pull.node_id, "number": pull.number, "state": state, "isDraft": pull.draft,
        "body": pull.body, "createdAt": ago(8), "baseRefName": "main",
        "headRefName": "change-%d" % pull.number, "author": {"login": pull.author["login"]},
        "labels": {"nodes": [{"name": name, "color": color} for name, color in pull.labels]},
        "milestone": {"title": "v2.4"} if pull is API else None,
        "assignees": {"nodes": [{"login": pull.author["login"]}]},
        "reviewRequests": {"nodes": [{"requestedReviewer": {"__typename": "User",
                                                            "login": "octocat"}}]
                           if pull.request else []},
        "latestReviews": {"nodes": reviewers},
        "commits": {"totalCount": 3},
        "timelineItems": {"totalCount": len(nodes), "nodes": nodes},
    }}}}}


def conversation(pull):
    """A short timeline: a commit, the review request, a comment."""
    return [
        {"__typename": "PullRequestCommit", "id": "PURC_%d" % pull.number, "commit": {
            "oid": pull.head, "messageHeadline": pull.title, "committedDate": ago(3),
            "author": {"name": pull.author["login"], "user": {"login": pull.author["login"]}}}},
        pull_scenarios.event("ReviewRequestedEvent", "RRE_T_%d" % pull.number, ago(1),
                             actor=pull.author["login"],
                             requestedReviewer=pull_scenarios.reviewer_user("octocat")),
        {"__typename": "IssueComment", "id": "IC_%d" % pull.number,
         "author": {"login": "hubot"}, "createdAt": ago(0, 5),
         "body": "The numbers look good on staging: p99 went from 1.9 s to 420 ms."},
    ]


def workflow_run(pull):
    return {
        "id": pull.run_id, "name": "CI", "node_id": "WFR_%d" % pull.run_id,
        "head_branch": "change-%d" % pull.number, "head_sha": pull.head,
        "event": "pull_request", "status": "completed", "conclusion": "failure",
        "run_attempt": 1,
        "html_url": "https://github.com/%s/actions/runs/%d" % (pull.repository, pull.run_id),
        "repository": {"id": 1296269, "name": pull.repository.split("/")[1],
                       "full_name": pull.repository},
    }


def posted_review(pull, state):
    return {"status": 200, "json": review(pull, OCTOCAT, state, 9)}


def scenario():
    rest = {"GET /user": {"by_token": {TOKENS["octocat"]: {"status": 200, "json": OCTOCAT},
                                       TOKENS["hubot"]: {"status": 200, "json": HUBOT}}}}
    first = inbox([node(p) for p in REQUESTED], [node(p) for p in AUTHORED], [reviewed_node()])
    later = inbox([node(p) for p in REQUESTED] + [node(LATENCIES, updated_hours=1)],
                  [node(p) for p in AUTHORED], [reviewed_node()])
    graphql = {"GHZarvoInbox": {"by_token": {
        TOKENS["octocat"]: [first, later],
        TOKENS["hubot"]: inbox([node(FOR_HUBOT, viewer=HUBOT)], [node(WEB)], []),
    }}}
    for pull in REQUESTED + AUTHORED + [CACHE, LATENCIES]:
        rest["GET " + pull.route()] = {"status": 200, "json": rest_pull(pull)}
        rest["GET %s?per_page=100&page=1" % pull.route("/reviews")] = {"status": 200, "json": [
            review(pull, MONALISA if pull.author is not MONALISA else HUBOT, "COMMENTED", 1,
                   submitted=ago(3))]}
        rest["GET %s?per_page=100&page=1" % pull.issue_route("/timeline")] = {
            "status": 200, "json": timeline_events(pull)}
        rest["POST " + pull.issue_route("/comments")] = {
            "status": 201, "json": pull_scenarios.issue_comment(pull, "Thanks!")}
        graphql["GHZarvoPull " + pull.key] = graphql_detail(pull, conversation(pull))
    # octo-org/api can be followed; octo-org/gone is not found.
    rest["GET /repos/octo-org/api"] = {"status": 200, "json": {
        "id": 1296269, "node_id": "R_kgDOA", "name": "api", "full_name": "octo-org/api",
        "private": False}}
    rest["GET /repos/octo-org/api/pulls?state=open&per_page=100&page=1"] = {
        "status": 200, "json": [rest_pull(p) for p in (API, EXPORTS)]}
    rest["POST " + API.route("/reviews")] = posted_review(API, "APPROVED")
    rest["POST " + EXPORTS.route("/reviews")] = posted_review(EXPORTS, "COMMENTED")
    rest["POST " + INFRA.route("/reviews")] = posted_review(INFRA, "CHANGES_REQUESTED")
    # GitHub takes the approval of web #7 but its answer proves nothing; asked
    # afterwards, it shows the approval.
    rest["POST " + WEB.route("/reviews")] = {"status": 200, "json": {}}
    rest["GET %s?per_page=100&page=1" % WEB.route("/reviews")] = [
        {"status": 200, "json": []},
        {"status": 200, "json": [review(WEB, OCTOCAT, "APPROVED", 9)]}]
    # The own pull request: every write the author may make.
    graphql["GHZarvoPull " + OWN.key] = graphql_detail(
        OWN, [value for value, _ in pull_scenarios.EVERY_KIND
              if value["__typename"] not in ("ClosedEvent", "ReopenedEvent", "MergedEvent")])
    rest["POST " + OWN.route("/requested_reviewers")] = {"status": 201, "json": rest_pull(OWN)}
    rest["PATCH " + OWN.route()] = {"status": 200, "json": rest_pull(OWN, "closed")}
    run = "/repos/%s/actions/runs/%d" % (OWN.repository, OWN.run_id)
    rest["GET " + run] = {"status": 200, "json": workflow_run(OWN)}
    rest["POST " + run + "/rerun-failed-jobs"] = {"status": 201, "json": {}}
    return copy.deepcopy({"rest": rest, "graphql": graphql})


def trusting(*executables):
    """An Info.json edit for BrokerWorld that trusts more client executables."""
    def edit(info):
        for executable in executables:
            info["GHZarvoTrustedClients"].append({"executable": os.path.realpath(executable),
                                                  "identifier": "org.zarvopr.Client",
                                                  "team": "ZARVOPR000"})
        return info
    return edit
