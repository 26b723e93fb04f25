"""The largest repository-mode inbox the records allow, with the lengths GitHub
really produces: 20 followed repositories of 500 open pull requests each,
every head with 50 check contexts (GitHub Actions matrix jobs with their job
links, and the usual external statuses with theirs).

answer_from_files(world) makes bench/fake-gh the gh of a BrokerWorld (built
with gh_present=False) and returns the folder it answers from;
fill(folder, repositories) writes the answers it serves there:
    pulls/OWNER__NAME__PAGE.json    REST open-pull pages of 100
    nodes/ID.json                   one GHZarvoPullMetadata node per pull request
"""
import datetime
import json
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_GH = os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench", "fake-gh")

REPOSITORIES = 20
PULLS = 500
PAGE = 100
CONTEXTS = 50
STATUSES = 5  # of the 50: commit statuses of outside services

# Organisation and repository names of the length real ones have.
OWNERS = ["acme-platform", "northwind-traders", "contoso-engineering", "fabrikam-cloud"]
NAMES = ["payments-gateway-service", "identity-provider", "web-storefront-frontend",
         "data-pipeline-orchestrator", "mobile-app-backend"]
JOBS = ["build", "test", "integration-tests", "lint", "e2e"]
PLATFORMS = ["ubuntu-22.04", "windows-2022", "macos-14"]
RUNTIMES = ["node 18.x", "node 20.x", "python 3.11"]
STATUS_CONTEXTS = ["ci/circleci: integration-tests-postgres", "codecov/patch", "codecov/project",
                   "security/snyk (acme-platform)", "continuous-integration/jenkins/pr-merge"]


def answer_from_files(world, latency=0.0, login="octocat"):
    shutil.copy(FAKE_GH, os.path.join(world.bin_dir, "gh"))
    folder = os.path.join(world.config_dir, "bench")
    os.makedirs(folder)
    set_latency(folder, latency, login)
    return folder


def set_latency(folder, latency, login="octocat"):
    """Seconds every later `gh api` run waits before it answers."""
    with open(os.path.join(folder, "settings.json"), "w") as out:
        json.dump({"latency": latency, "login": login}, out)


def calls(folder):
    """(kind, start, end, tag) of every gh run that has finished."""
    path = os.path.join(folder, "calls.log")
    if not os.path.exists(path):
        return []
    with open(path) as source:
        return [(kind, float(start), float(end), tag)
                for kind, start, end, tag in (line.split() for line in source)]


def scan_page(text, each_row):
    """Calls each_row(row) for every row of the page's JSON text and returns
    its other members (with "rows" empty): a page of 200 MB never exists as
    one tree."""
    marker = '"rows":['
    begin = text.index(marker) + len(marker)
    decoder = json.JSONDecoder()
    at = begin
    while text[at] != "]":
        row, at = decoder.raw_decode(text, at)
        each_row(row)
        if text[at] == ",":
            at += 1
    return json.loads(text[:begin] + text[at:])


def repository_names():
    return ["%s/%s" % (OWNERS[index % len(OWNERS)], NAMES[index % len(NAMES)])
            + ("" if index < len(NAMES) else "-%d" % (index // len(NAMES)))
            for index in range(REPOSITORIES)]


def recent(days):
    when = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=days)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def revision(seed):
    return ("%040x" % (seed * 2654435761 + 0x5eed))[-40:]


def graph_id(prefix, seed):
    """A node id of GitHub's current form: the type's prefix and 22 characters."""
    digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    text = ""
    while seed:
        seed, digit = divmod(seed, len(digits))
        text = digits[digit] + text
    return "%s_kwDO%s" % (prefix, text.rjust(18, "A"))


def check_run(repository, seed, index):
    job = JOBS[index % len(JOBS)]
    name = "%s (%s, %s, shard %d/9)" % (job, PLATFORMS[index % 3], RUNTIMES[(index // 3) % 3],
                                         index % 9 + 1)
    run = 9000000000 + seed * 7
    return {"__typename": "CheckRun", "id": graph_id("CR", seed * 64 + index), "name": name,
            "detailsUrl": "https://github.com/%s/actions/runs/%d/job/%d"
                          % (repository, run, 25000000000 + seed * 64 + index),
            "status": "COMPLETED", "conclusion": "SUCCESS", "deployment": None,
            "checkSuite": {"app": {"slug": "github-actions"}}}


def status_context(repository, seed, index):
    context = STATUS_CONTEXTS[index % len(STATUS_CONTEXTS)]
    url = ("https://app.circleci.com/pipelines/github/%s/%d/workflows/"
           "3f2b8c1e-9a4d-4e7b-8c2f-%012x/jobs/%d" % (repository, seed, seed, 900000 + seed))
    return {"__typename": "StatusContext", "id": graph_id("SC", seed * 64 + index),
            "context": context, "targetUrl": url, "state": "SUCCESS"}


def contexts(repository, seed):
    runs = [check_run(repository, seed, index) for index in range(CONTEXTS - STATUSES)]
    return runs + [status_context(repository, seed, index) for index in range(STATUSES)]


def pull_record(number, node_id, head, viewer):
    return {"number": number,
            "title": "Retry idempotent requests with jittered back-off (part %d)" % number,
            "user": {"login": "monalisa-octocat", "node_id": "MDQ6VXNlcjEyMzQ1Njc4"},
            "head": {"sha": head}, "state": "open", "draft": number % 10 == 0,
            "node_id": node_id, "created_at": recent(20),
            "requested_reviewers": [{"login": viewer, "node_id": "U_viewer"}]}


def metadata_node(repository, number, node_id, head, seed):
    rollup = {"state": "SUCCESS", "contexts": {"pageInfo": {"hasNextPage": False},
                                               "nodes": contexts(repository, seed)}}
    return {"id": node_id, "number": number,
            "repository": {"nameWithOwner": repository, "isArchived": False},
            "headRefOid": head, "reviewDecision": "REVIEW_REQUIRED",
            "createdAt": recent(20), "updatedAt": recent(1),
            "commits": {"nodes": [{"commit": {"oid": head, "statusCheckRollup": rollup}}]},
            "viewerReviews": {"nodes": []}, "activity": {"nodes": []},
            "timelineItems": {"nodes": [{"id": graph_id("RRE", seed), "createdAt": recent(3),
                                         "requestedReviewer": {"__typename": "User",
                                                               "id": "U_viewer"}}]}}


def fill(folder, repositories=None, pulls=PULLS, viewer="octocat"):
    """Writes the answers for `repositories` (default: all of them) with
    `pulls` open pull requests each."""
    os.makedirs(os.path.join(folder, "pulls"), exist_ok=True)
    os.makedirs(os.path.join(folder, "nodes"), exist_ok=True)
    for r, repository in enumerate(repositories or repository_names()):
        owner, name = repository.split("/")
        records = []
        for number in range(pulls, 0, -1):
            seed = r * 1000 + number
            node_id = graph_id("PR", seed)
            head = revision(seed)
            records.append(pull_record(number, node_id, head, viewer))
            with open(os.path.join(folder, "nodes", node_id + ".json"), "w") as out:
                json.dump(metadata_node(repository, number, node_id, head, seed), out)
        for page in range(-(-pulls // PAGE)):
            with open(os.path.join(folder, "pulls", "%s__%s__%d.json" % (owner, name, page + 1)),
                      "w") as out:
                json.dump(records[page * PAGE:(page + 1) * PAGE], out)
