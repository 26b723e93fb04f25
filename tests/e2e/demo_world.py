"""A small, realistic GitHub for the demo and the end-to-end tests: two
accounts, a few repositories, open pull requests with checks, statuses, a
preview deployment and reviews, answered the way GitHub's APIs answer."""

import datetime


def ago(days, hours=0):
    """A GitHub timestamp relative to now: the inbox only shows recent activity."""
    when = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=days,
                                                                                hours=hours)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


ACCOUNTS = [("octocat", "gho_demo_octocat"), ("hubot", "gho_demo_hubot")]
VIEWER = {"login": "octocat", "id": 583231, "node_id": "MDQ6VXNlcjU4MzIzMQ==", "type": "User"}


def check_run(ident, name, conclusion, url, app="github-actions"):
    return {"__typename": "CheckRun", "id": ident, "name": name, "detailsUrl": url,
            "status": "COMPLETED", "conclusion": conclusion, "summary": None,
            "deployment": None, "checkSuite": {"app": {"slug": app}}}


def status(ident, context, state, url):
    return {"__typename": "StatusContext", "id": ident, "context": context,
            "targetUrl": url, "state": state}


def pull(node_id, repository, number, title, author, author_id, head, rollup, contexts,
         draft=False):
    return {
        "id": node_id, "number": number, "title": title,
        "author": {"login": author, "id": author_id},
        "headRefOid": head, "isDraft": draft, "state": "OPEN",
        "repository": {"nameWithOwner": repository, "isArchived": False},
        "reviewDecision": None,
        "createdAt": ago(8), "updatedAt": ago(0, 3),
        "commits": {"nodes": [{"commit": {"oid": head, "statusCheckRollup": {
            "state": rollup,
            "contexts": {"pageInfo": {"hasNextPage": False}, "nodes": contexts}}}}]},
        "viewerReviews": {"nodes": []},
        "activity": {"nodes": []},
        "timelineItems": {"nodes": []},
    }


PULLS_REQUESTED = [
    pull("PR_kwDOA1", "octo-org/api", 42, "Retry idempotent requests with jittered back-off",
         "monalisa", "MDQ6VXNlcjE=", "a" * 40, "SUCCESS", [
             check_run("CR_1", "build", "SUCCESS",
                       "https://github.com/octo-org/api/actions/runs/1001"),
             check_run("CR_2", "test (ubuntu-latest)", "SUCCESS",
                       "https://github.com/octo-org/api/actions/runs/1001"),
             status("SC_1", "Preview deployment", "SUCCESS",
                    "https://api-git-retry-octo-org.vercel.app"),
         ]),
    pull("PR_kwDOA2", "octo-org/web", 7, "Dark mode for the settings page \u2014 \u30c0\u30fc\u30af",
         "hubot", "MDQ6VXNlcjI=", "b" * 40, "FAILURE", [
             check_run("CR_3", "lint", "FAILURE",
                       "https://github.com/octo-org/web/actions/runs/2002"),
             status("SC_2", "ci/circleci: e2e", "PENDING",
                    "https://circleci.com/gh/octo-org/web/77"),
         ]),
]
PULLS_AUTHORED = [
    pull("PR_kwDOA3", "octocat/hello-world", 3, "Document the release checklist", "octocat",
         VIEWER["node_id"], "c" * 40, "PENDING", [
             check_run("CR_4", "docs", "NEUTRAL",
                       "https://github.com/octocat/hello-world/actions/runs/3003"),
         ], draft=True),
]

PULLS_REVIEWED = [
    dict(pull("PR_kwDOA4", "octo-org/api", 39, "Cache the installation token per host", "hubot",
              "MDQ6VXNlcjI=", "d" * 40, "SUCCESS", [
                  check_run("CR_5", "build", "SUCCESS",
                            "https://github.com/octo-org/api/actions/runs/990"),
              ]),
         viewerReviews={"nodes": [{"state": "APPROVED", "author": {"id": VIEWER["node_id"]},
                                   "commit": {"oid": "d" * 40},
                                   "submittedAt": ago(2)}]},
         timelineItems={"nodes": [{"id": "RRE_1", "createdAt": ago(3),
                                   "requestedReviewer": {"__typename": "User",
                                                         "id": VIEWER["node_id"]}}]},
         activity={"nodes": [{"createdAt": ago(1),
                              "author": {"__typename": "User", "id": "MDQ6VXNlcjI="}}]}),
]


def search(nodes):
    return {"issueCount": len(nodes), "pageInfo": {"hasNextPage": False}, "nodes": nodes}


def scenario():
    return {
        "rest": {
            "GET /user": {"status": 200, "json": VIEWER},
        },
        "graphql": {
            "GHZarvoInbox": {"status": 200, "json": {"data": {
                "requested": search(PULLS_REQUESTED),
                "authored": search(PULLS_AUTHORED),
                "reviewed": search(PULLS_REVIEWED),
            }}},
        },
    }
