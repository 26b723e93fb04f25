"""A GitHub with pull requests waiting for octocat's approval: the inbox
search lists them, and REST answers the reads made before a review and the
review itself the way GitHub does. The review answer is slow on purpose, so
that a broker killed at a random moment is often caught with its approval
reserved in the ledger and the request on its way."""

import demo_world
from demo_world import VIEWER, ago, check_run, pull

REPOSITORY = "octo-org/api"
AUTHOR = ("monalisa", "MDQ6VXNlcjE=")


def pulls(count, first=101):
    """(number, node id, head revision) of each pull request."""
    return [(first + index, "PR_kwDOZ%03d" % index, "%040x" % (0x5eed0000 + first + index))
            for index in range(count)]


def search_node(number, node_id, head):
    return pull(node_id, REPOSITORY, number, "Tune the connection pool, part %d" % number,
                AUTHOR[0], AUTHOR[1], head, "SUCCESS", [
                    check_run("CR_%d" % number, "build", "SUCCESS",
                              "https://github.com/%s/actions/runs/%d" % (REPOSITORY, number)),
                ])


def rest_pull(number, node_id, head):
    return {"number": number, "title": "Tune the connection pool, part %d" % number,
            "state": "open", "draft": False, "node_id": node_id,
            "user": {"login": AUTHOR[0], "node_id": AUTHOR[1]},
            "head": {"sha": head, "ref": "pool-%d" % number},
            "requested_reviewers": [{"login": VIEWER["login"], "node_id": VIEWER["node_id"]}]}


def review_answer(number, head):
    return {"id": 80000 + number, "node_id": "PRR_kwDOZ%d" % number,
            "user": {"login": VIEWER["login"], "node_id": VIEWER["node_id"]},
            "state": "APPROVED", "commit_id": head, "body": "",
            "submitted_at": ago(0), "html_url": "https://github.com/%s/pull/%d#pullrequestreview-%d"
            % (REPOSITORY, number, 80000 + number)}


def scenario(entries, review_delay):
    rest = {"GET /user": {"status": 200, "json": VIEWER}}
    for number, node_id, head in entries:
        base = "/repos/%s/pulls/%d" % (REPOSITORY, number)
        rest["GET " + base] = {"status": 200, "json": rest_pull(number, node_id, head)}
        rest["GET %s/reviews*" % base] = {"status": 200, "json": []}
        rest["POST %s/reviews" % base] = {"status": 200, "json": review_answer(number, head),
                                          "delay": review_delay}
    nodes = [search_node(*entry) for entry in entries]
    return {"rest": rest, "graphql": {"GHZarvoInbox": {"status": 200, "json": {"data": {
        "requested": demo_world.search(nodes),
        "authored": demo_world.search([]),
        "reviewed": demo_world.search([]),
    }}}}}
