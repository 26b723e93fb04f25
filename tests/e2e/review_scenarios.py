"""GitHub as a review sees it: three pull requests whose review is requested
of octocat, answered over GraphQL for the inbox and over REST for the checks
before a review and the review itself.

- api: octo-org/api #42 by monalisa, with an open review request for octocat
  (the row carries the request's node id, so the timeline is read too);
- web: octo-org/web #7 by hubot, requested without a request event in view;
- draft: octo-org/tools #5 by hubot, a draft.
"""
import copy

import demo_world
from demo_world import VIEWER, ago

MONALISA = {"login": "monalisa", "id": 1, "node_id": "MDQ6VXNlcjE=", "type": "User"}
HUBOT = {"login": "hubot", "id": 2, "node_id": "MDQ6VXNlcjI=", "type": "User"}


class Pull:
    def __init__(self, key, repository, number, node_id, author, head, request=None,
                 draft=False):
        self.key = key
        self.repository = repository
        self.number = number
        self.node_id = node_id
        self.author = author
        self.head = head
        self.request = request  # node id of the review request for the viewer
        self.draft = draft

    @property
    def pull_path(self):
        return "/repos/%s/pulls/%d" % (self.repository, self.number)

    @property
    def reviews_path(self):
        return self.pull_path + "/reviews"

    def reviews_route(self, page=1):
        return "GET %s?per_page=100&page=%d" % (self.reviews_path, page)

    def timeline_route(self, page=1):
        return "GET /repos/%s/issues/%d/timeline?per_page=100&page=%d" % (
            self.repository, self.number, page)


API = Pull("api", "octo-org/api", 42, "PR_kwDOA1", MONALISA, "a" * 40, request="RRE_kwDOA42")
WEB = Pull("web", "octo-org/web", 7, "PR_kwDOA2", HUBOT, "b" * 40)
DRAFT = Pull("draft", "octo-org/tools", 5, "PR_kwDOA5", HUBOT, "e" * 40, draft=True)
PULLS = [API, WEB, DRAFT]
REQUESTED_AT = ago(1)


def search_node(pull):
    node = demo_world.pull(
        pull.node_id, pull.repository, pull.number, "Change %d" % pull.number,
        pull.author["login"], pull.author["node_id"], pull.head, "SUCCESS", [
            demo_world.check_run("CR_%d" % pull.number, "build", "SUCCESS",
                                 "https://github.com/%s/actions/runs/%d" % (pull.repository,
                                                                            pull.number)),
        ], draft=pull.draft)
    if pull.request:
        node["timelineItems"] = {"nodes": [{
            "id": pull.request, "createdAt": REQUESTED_AT,
            "requestedReviewer": {"__typename": "User", "id": VIEWER["node_id"]}}]}
    return node


def person(who):
    return {"login": who["login"], "id": who["id"], "node_id": who["node_id"],
            "type": who["type"]}


def rest_pull(pull, head=None):
    return {
        "url": "https://api.github.com" + pull.pull_path,
        "id": 1000 + pull.number, "node_id": pull.node_id, "number": pull.number,
        "state": "open", "locked": False, "title": "Change %d" % pull.number,
        "user": person(pull.author), "body": "", "draft": pull.draft,
        "created_at": ago(8), "updated_at": ago(0, 3),
        "requested_reviewers": [person(VIEWER)], "requested_teams": [],
        "head": {"label": "octo-org:change-%d" % pull.number, "ref": "change-%d" % pull.number,
                 "sha": head or pull.head},
        "base": {"label": "octo-org:main", "ref": "main", "sha": "9" * 40},
    }


def review(pull, state, who=VIEWER, commit=None, submitted=None, ident=1):
    return {
        "id": 80000 + pull.number * 10 + ident, "node_id": "PRR_%s_%d" % (pull.key, ident),
        "user": person(who), "body": "", "state": state,
        "html_url": "https://github.com/%s/pull/%d#pullrequestreview-%d" % (
            pull.repository, pull.number, ident),
        "commit_id": commit or pull.head, "submitted_at": submitted or ago(0, 1),
        "author_association": "MEMBER",
    }


def timeline(pull):
    events = [{"event": "labeled", "id": 1, "node_id": "LE_%s" % pull.key,
               "created_at": ago(2), "label": {"name": "enhancement"}}]
    if pull.request:
        events.append({"event": "review_requested", "id": 2, "node_id": pull.request,
                       "created_at": REQUESTED_AT, "requested_reviewer": person(VIEWER),
                       "review_requester": person(pull.author)})
    return events


VERDICT_STATES = {"APPROVE": "APPROVED", "REQUEST_CHANGES": "CHANGES_REQUESTED",
                  "COMMENT": "COMMENTED"}


def posted(pull, event):
    """What GitHub answers a review POST of this event with."""
    return {"status": 200, "json": review(pull, VERDICT_STATES[event], ident=9)}


def scenario():
    world = demo_world.scenario()
    world["graphql"]["GHZarvoInbox"]["json"]["data"] = {
        "requested": demo_world.search([search_node(p) for p in PULLS]),
        "authored": demo_world.search([]),
        "reviewed": demo_world.search([]),
    }
    rest = world["rest"]
    for pull in PULLS:
        rest["GET " + pull.pull_path] = {"status": 200, "json": rest_pull(pull)}
        # Someone else's comment on an older commit: not the viewer's, not decisive.
        rest[pull.reviews_route()] = {"status": 200, "json": [
            review(pull, "COMMENTED", who=HUBOT if pull.author is MONALISA else MONALISA,
                   commit="8" * 40, submitted=ago(3))]}
        rest[pull.timeline_route()] = {"status": 200, "json": timeline(pull)}
    rest["POST " + API.reviews_path] = posted(API, "APPROVE")
    rest["POST " + WEB.reviews_path] = posted(WEB, "APPROVE")
    rest["POST " + DRAFT.reviews_path] = posted(DRAFT, "COMMENT")
    return copy.deepcopy(world)


def set_answer(world, route, answer):
    """Changes one REST answer of a running world's fake GitHub."""
    state = world.fake.server.state
    with state.lock:
        state.scenario["rest"][route] = answer
        state.served.pop(route, None)


def posts(world, pull=None):
    """The review POSTs the fake GitHub received, for one pull or all."""
    return [r for r in world.requests() if r["method"] == "POST" and r["path"].endswith(
        "/reviews") and (pull is None or r["path"] == pull.reviews_path)]
