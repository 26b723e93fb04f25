"""GitHub answers for the inbox suite, shaped the way GitHub's search and
node queries and its REST pull listing answer: search-mode worlds built from
GraphQL pull requests, repository-mode worlds built from REST pull records
and the node metadata of some of them."""

import copy
import datetime

import demo_world
from demo_world import VIEWER, ago, check_run, pull, search

VIEWER_ID = VIEWER["node_id"]
MONALISA = ("monalisa", "MDQ6VXNlcjE=")
HUBOT = ("hubot", "MDQ6VXNlcjI=")
PULL_PAGE = 100


def head(number):
    return ("%040x" % (0x5eed0000 + number))[-40:]


def node_id(repository, number):
    owner, name = repository.split("/")
    return "PR_kwDO%s%s%d" % (owner.replace("-", ""), name.replace("-", ""), number)


def search_pull(repository, number, title=None, author=MONALISA, rollup="SUCCESS", **members):
    """A pull request as a search result node carries it."""
    node = pull(node_id(repository, number), repository, number,
                title or "Change %d of %s" % (number, repository), author[0], author[1],
                head(number), rollup, [
                    check_run("CR_%d" % number, "build", rollup,
                              "https://github.com/%s/actions/runs/%d" % (repository, number)),
                ])
    node.update(members)
    return node


def reviewed_by_viewer(node, state="APPROVED"):
    """The viewer was asked for a review and gave one on the current head."""
    node["timelineItems"] = {"nodes": [{"id": "RRE_%d" % node["number"], "createdAt": ago(3),
                                        "requestedReviewer": {"__typename": "User",
                                                              "id": VIEWER_ID}}]}
    node["viewerReviews"] = {"nodes": [{"state": state, "author": {"id": VIEWER_ID},
                                        "commit": {"oid": node["headRefOid"]},
                                        "submittedAt": ago(2)}]}
    return node


def archived(node):
    node["repository"] = dict(node["repository"], isArchived=True)
    return node


def results(count, nodes, more):
    return {"issueCount": count, "pageInfo": {"hasNextPage": more}, "nodes": nodes}


def search_scenario(requested, authored, reviewed=None, delay=None):
    data = {"requested": requested, "authored": authored}
    if reviewed is not None:
        data["reviewed"] = reviewed
    answer = {"status": 200, "json": {"data": data}}
    if delay:
        answer["delay"] = delay
    return {"rest": {"GET /user": {"status": 200, "json": VIEWER}},
            "graphql": {"GHZarvoInbox": answer}}


def busy_inbox():
    """A viewer with more review requests than one search page holds, some of
    them also in the other two searches, in GitHub's order (b/x first)."""
    requested = ([search_pull("b/x", number) for number in range(100, 50, -1)]
                 + [search_pull("a/y", number) for number in range(50, 0, -1)])
    authored = [search_pull("b/x", 60, author=("octocat", VIEWER_ID)),
                search_pull("octocat/tools", 3, author=("octocat", VIEWER_ID))]
    reviewed = [
        reviewed_by_viewer(search_pull("a/y", 10)),        # also requested
        reviewed_by_viewer(search_pull("c/z", 5, author=HUBOT)),
        reviewed_by_viewer(search_pull("c/z", 6, isDraft=True)),
        reviewed_by_viewer(search_pull("c/z", 7, author=("octocat", VIEWER_ID))),
        reviewed_by_viewer(archived(search_pull("c/z", 8))),
    ]
    return search_scenario(results(130, requested, True), results(2, authored, False),
                           results(len(reviewed), reviewed, False))


def reviewed_since(now):
    return (now - datetime.timedelta(days=30)).strftime("%Y-%m-%d")


# --- repository mode ---

def rest_pull(repository, number, title=None, author=MONALISA, with_node=True,
              reviewers=(), draft=False):
    record = {
        "url": "https://api.github.com/repos/%s/pulls/%d" % (repository, number),
        "number": number, "state": "open", "draft": draft,
        "title": title or "Change %d of %s" % (number, repository),
        "user": {"login": author[0], "node_id": author[1], "type": "User"},
        "head": {"sha": head(number), "ref": "change-%d" % number},
        "base": {"ref": "main"},
        "requested_reviewers": [{"login": login, "node_id": ident, "type": "User"}
                                for login, ident in reviewers],
        "created_at": ago(5),
        "html_url": "https://github.com/%s/pull/%d" % (repository, number),
    }
    if with_node:
        record["node_id"] = node_id(repository, number)
    return record


def metadata_node(repository, number, rollup="SUCCESS"):
    node = search_pull(repository, number, rollup=rollup)
    return {key: node[key] for key in ("id", "number", "repository", "headRefOid",
                                       "reviewDecision", "createdAt", "updatedAt", "commits",
                                       "viewerReviews", "activity", "timelineItems")}


def repository_answer(full_name):
    owner, name = full_name.split("/")
    return {"status": 200, "json": {
        "id": 1296269, "node_id": "R_kgDO" + name, "name": name, "full_name": full_name,
        "private": False, "owner": {"login": owner, "type": "Organization"},
        "html_url": "https://github.com/" + full_name, "archived": False}}


def pulls_route(repository, page):
    return "GET /repos/%s/pulls?state=open&per_page=100&page=%d" % (repository, page)


def pull_pages(repository, count, **options):
    """The listing of `count` open pull requests, newest first, 100 a page;
    a count that fills its last page is followed by an empty one."""
    records = [rest_pull(repository, number, **options) for number in range(count, 0, -1)]
    pages = {}
    for page in range(1, count // PULL_PAGE + 2):
        chunk = records[(page - 1) * PULL_PAGE:page * PULL_PAGE]
        pages[pulls_route(repository, page)] = {"status": 200, "json": chunk}
    return pages


def repository_scenario(rest=None, graphql=None):
    scenario = {"rest": {"GET /user": {"status": 200, "json": VIEWER}}, "graphql": graphql or {}}
    scenario["rest"].update(rest or {})
    return scenario


def demo():
    """The demo world's GitHub, free to edit: its pull requests are shared."""
    return copy.deepcopy(demo_world.scenario())


def demo_with_title(title):
    """The demo inbox with one more review request whose title is `title`."""
    scenario = demo()
    data = scenario["graphql"]["GHZarvoInbox"]["json"]["data"]
    extra = search_pull("octo-org/web", 9, title=title, author=HUBOT)
    data["requested"] = search(data["requested"]["nodes"] + [extra])
    return scenario
