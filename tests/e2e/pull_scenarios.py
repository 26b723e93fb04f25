"""GitHub answers for one pull request's detail and the writes made on it,
written after GitHub's REST and GraphQL shapes. Two pull requests of the demo
inbox are used: octo-org/api#42, opened by someone else, and
octocat/hello-world#3, opened by the signed-in account (octocat)."""

import copy
import datetime

import demo_world

VIEWER = demo_world.VIEWER
MONALISA = {"login": "monalisa", "id": 1, "node_id": "MDQ6VXNlcjE=", "type": "User"}
HUBOT = {"login": "hubot", "id": 2, "node_id": "MDQ6VXNlcjI=", "type": "User"}

# Seconds between 1970-01-01 and 2001-01-01, the epoch of the broker's dates.
REFERENCE_EPOCH = 978307200


class Pull:
    def __init__(self, repository, number, node_id, author, head, run_id=None):
        self.repository = repository
        self.number = number
        self.node_id = node_id
        self.author = author
        self.head = head
        self.run_id = run_id

    @property
    def reference(self):
        return "%s#%d" % (self.repository, self.number)

    def route(self, tail=""):
        return "/repos/%s/pulls/%d%s" % (self.repository, self.number, tail)


OTHERS = Pull("octo-org/api", 42, "PR_kwDOA1", MONALISA, "a" * 40)
OWN = Pull("octocat/hello-world", 3, "PR_kwDOA3", VIEWER, "c" * 40, run_id=3003)


def broker_date(text):
    """The broker's form of a GitHub timestamp: seconds since 2001-01-01."""
    when = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    return when.replace(tzinfo=datetime.timezone.utc).timestamp() - REFERENCE_EPOCH


# --- REST ---------------------------------------------------------------
def rest_pull(pull, state="open"):
    owner, name = pull.repository.split("/")
    return {
        "url": "https://api.github.com/repos/%s/pulls/%d" % (pull.repository, pull.number),
        "id": 1296269 + pull.number, "node_id": pull.node_id, "number": pull.number,
        "state": state, "locked": False, "title": "Retry idempotent requests",
        "user": dict(pull.author), "body": "Adds jittered back-off.",
        "created_at": "2024-05-01T10:00:00Z", "updated_at": "2024-05-02T17:00:00Z",
        "closed_at": "2024-05-03T09:00:00Z" if state == "closed" else None,
        "merged_at": None, "draft": False, "requested_reviewers": [],
        "head": {"label": owner + ":retry-backoff", "ref": "retry-backoff", "sha": pull.head,
                 "user": dict(pull.author)},
        "base": {"label": owner + ":main", "ref": "main", "sha": "e" * 40,
                 "repo": {"full_name": pull.repository, "name": name}},
    }


def workflow_run(pull, status="completed", conclusion="failure"):
    return {
        "id": pull.run_id, "name": "CI", "node_id": "WFR_kwLOA3", "head_branch": "retry-backoff",
        "head_sha": pull.head, "event": "pull_request", "status": status,
        "conclusion": conclusion, "run_attempt": 1,
        "html_url": "https://github.com/%s/actions/runs/%d" % (pull.repository, pull.run_id),
        "repository": {"id": 1296269, "name": pull.repository.split("/")[1],
                       "full_name": pull.repository},
    }


def issue_comment(pull, text, author=VIEWER):
    return {
        "id": 1146825, "node_id": "IC_kwDOA1", "body": text, "user": dict(author),
        "html_url": "https://github.com/%s/pull/%d#issuecomment-1146825" % (
            pull.repository, pull.number),
        "created_at": "2024-05-04T08:00:00Z", "updated_at": "2024-05-04T08:00:00Z",
        "author_association": "MEMBER",
    }


# --- GraphQL: GHZarvoPull -------------------------------------------------
def reviewer_user(login):
    return {"__typename": "User", "login": login}


def reviewer_team(name, slug):
    return {"__typename": "Team", "name": name, "slug": slug}


def event(typename, ident, created, actor="monalisa", **members):
    node = {"__typename": typename, "id": ident, "actor": {"login": actor}, "createdAt": created}
    node.update(members)
    return node


# A comment carrying an escape sequence and a right-to-left override, which
# must not reach a terminal raw. gh itself already rewrites the C0 controls of
# an answer in caret notation; the override arrives as GitHub sent it.
HOSTILE_COMMENT = "Looks good \x1b[2J\x1b[31mred\x1b[0m \u202eesrever\u202c done"
HOSTILE_COMMENT_AFTER_GH = HOSTILE_COMMENT.replace("\x1b", "^[")

# One timeline node of every kind, in an order GitHub could give them, with
# what the broker makes of each.
EVERY_KIND = [
    ({"__typename": "PullRequestCommit", "id": "PURC_1", "commit": {
        "oid": "1" * 40, "messageHeadline": "Retry idempotent requests",
        "committedDate": "2024-05-01T09:30:00Z",
        "author": {"name": "Mona Lisa", "user": {"login": "monalisa"}}}},
     {"kind": "commit", "actor": "monalisa", "text": "Retry idempotent requests",
      "revision": "1" * 40, "date": "2024-05-01T09:30:00Z"}),
    (event("ReviewRequestedEvent", "RRE_1", "2024-05-01T10:01:00Z",
           requestedReviewer=reviewer_team("API Reviewers", "api-reviewers")),
     {"kind": "reviewRequested", "subject": "API Reviewers"}),
    ({"__typename": "IssueComment", "id": "IC_1", "author": {"login": "hubot"},
      "createdAt": "2024-05-01T11:00:00Z", "body": HOSTILE_COMMENT},
     {"kind": "comment", "actor": "hubot", "text": HOSTILE_COMMENT_AFTER_GH}),
    ({"__typename": "PullRequestReview", "id": "PRR_1", "author": {"login": "hubot"},
      "createdAt": "2024-05-01T12:00:00Z", "submittedAt": "2024-05-01T12:05:00.250Z",
      "state": "CHANGES_REQUESTED", "body": "Please cap the delay.",
      "comments": {"totalCount": 3}},
     {"kind": "review", "actor": "hubot", "reviewState": "changesRequested",
      "text": "Please cap the delay.", "codeComments": 3}),
    (event("ConvertToDraftEvent", "CTDE_1", "2024-05-01T13:00:00Z"),
     {"kind": "convertedToDraft"}),
    (event("HeadRefForcePushedEvent", "HRFPE_1", "2024-05-01T14:00:00Z",
           afterCommit={"oid": "2" * 40}),
     {"kind": "forcePushed", "revision": "2" * 40}),
    (event("ReadyForReviewEvent", "RFRE_1", "2024-05-01T15:00:00Z"),
     {"kind": "readyForReview"}),
    (event("LabeledEvent", "LE_1", "2024-05-01T15:10:00Z",
           label={"name": "bug", "color": "D73A4A"}),
     {"kind": "labeled", "subject": "bug", "subjectColor": "d73a4a"}),
    (event("UnlabeledEvent", "ULE_1", "2024-05-01T15:20:00Z",
           label={"name": "needs triage", "color": "ededed"}),
     {"kind": "unlabeled", "subject": "needs triage", "subjectColor": "ededed"}),
    (event("AssignedEvent", "AE_1", "2024-05-01T15:30:00Z",
           assignee=reviewer_user("octocat")),
     {"kind": "assigned", "subject": "octocat"}),
    (event("ReviewRequestRemovedEvent", "RRRE_1", "2024-05-01T16:00:00Z",
           requestedReviewer=reviewer_user("dependabot[bot]")),
     {"kind": "reviewRequestRemoved", "subject": "dependabot[bot]"}),
    (event("ReviewDismissedEvent", "RDE_1", "2024-05-02T09:00:00Z"),
     {"kind": "reviewDismissed"}),
    (event("ClosedEvent", "CE_1", "2024-05-02T10:00:00Z"), {"kind": "closed"}),
    (event("ReopenedEvent", "REE_1", "2024-05-02T11:00:00Z"), {"kind": "reopened"}),
    # The merged event's commit arrives under its alias.
    (event("MergedEvent", "ME_1", "2024-05-02T17:00:00Z", mergeCommit={"oid": "3" * 40}),
     {"kind": "merged", "revision": "3" * 40}),
]


def graphql_pull(pull, nodes, total=None, state="MERGED"):
    return {"data": {"repository": {"pullRequest": {
        "id": pull.node_id, "number": pull.number, "state": state, "isDraft": False,
        "body": "Adds jittered back-off to idempotent requests.",
        "createdAt": "2024-05-01T10:00:00Z", "baseRefName": "main",
        "headRefName": "retry-backoff", "author": {"login": pull.author["login"]},
        "labels": {"nodes": [{"name": "bug", "color": "D73A4A"},
                             {"name": "area: api", "color": "0e8a16"},
                             {"name": "broken colour", "color": "0e8a1"}]},
        "milestone": {"title": "v2.4"},
        "assignees": {"nodes": [{"login": "octocat"}]},
        "reviewRequests": {"nodes": [
            {"requestedReviewer": reviewer_team("API Reviewers", "api-reviewers")},
            {"requestedReviewer": reviewer_user("octocat")}]},
        "latestReviews": {"nodes": [
            {"author": {"login": "hubot"}, "state": "CHANGES_REQUESTED"},
            {"author": {"login": "octocat"}, "state": "COMMENTED"},
            {"author": {"login": pull.author["login"]}, "state": "COMMENTED"},
            {"author": {"login": "hubot-two"}, "state": "PENDING"}]},
        "commits": {"totalCount": 4},
        "timelineItems": {"totalCount": len(nodes) if total is None else total,
                          "nodes": nodes},
    }}}}


def every_kind_detail(pull):
    return graphql_pull(pull, [node for node, _ in EVERY_KIND])


def long_timeline_detail(pull, total=250, listed=100):
    """GitHub lists the last `listed` of `total` items."""
    nodes = [{"__typename": "IssueComment", "id": "IC_%d" % index,
              "author": {"login": "hubot"}, "createdAt": "2024-05-02T10:00:00Z",
              "body": "Comment %d" % index}
             for index in range(total - listed + 1, total + 1)]
    return graphql_pull(pull, nodes, total=total, state="OPEN")


# --- the whole fake GitHub -----------------------------------------------
def scenario(detail_of=OWN):
    """The demo inbox plus both pull requests, a failed workflow run and
    GitHub's answers to every write that succeeds."""
    base = demo_world.scenario()
    rest = base["rest"]
    for pull in (OTHERS, OWN):
        rest["GET " + pull.route()] = {"status": 200, "json": rest_pull(pull)}
        rest["POST /repos/%s/issues/%d/comments" % (pull.repository, pull.number)] = {
            "status": 201, "json": issue_comment(pull, "Thanks!")}
        rest["POST " + pull.route("/requested_reviewers")] = {
            "status": 201, "json": rest_pull(pull)}
        rest["PATCH " + pull.route()] = {"status": 200, "json": rest_pull(pull, "closed")}
    run = "/repos/%s/actions/runs/%d" % (OWN.repository, OWN.run_id)
    rest["GET " + run] = {"status": 200, "json": workflow_run(OWN)}
    rest["POST " + run + "/rerun-failed-jobs"] = {"status": 201, "json": {}}
    base["graphql"]["GHZarvoPull"] = {"status": 200, "json": every_kind_detail(detail_of)}
    return base


def with_answers(base, answers=None, graphql=None):
    """A copy of a scenario with some REST or GraphQL answers replaced."""
    changed = copy.deepcopy(base)
    changed["rest"].update(answers or {})
    changed["graphql"].update(graphql or {})
    return changed


def use_scenario(world, scenario_value):
    """Swaps the running fake GitHub's answers; its request log stays."""
    state = world.fake.server.state
    with state.lock:
        state.scenario = scenario_value
        state.served = {}
