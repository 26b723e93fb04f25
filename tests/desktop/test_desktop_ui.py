#!/usr/bin/python3
"""The desktop companion's UI suite: the real app (zarvopr-desktop-uitest, the
app's own windows under QTest on the offscreen platform) against the real
broker, the real gh and the desktop world's fake GitHub over a private
session bus. As root, the world runs as a throwaway user with polkitd on a
private system bus and the test agent answering the review action with the
user's password, as in tests/e2e/test_review.py; otherwise the cases that
need the system's confirmation are skipped.

After the app's run, this checks what reached GitHub: each write exactly
once, none that the app should have held back.

    test_desktop_ui.py --broker PATH --client PATH --uitest PATH --desktop PATH
                       [--screenshots DIR]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import desktop_world  # noqa: E402
import review_polkit  # noqa: E402
from broker_env import BrokerWorld  # noqa: E402

# Long enough for every case's own limits; only a hung run reaches it.
RUN_LIMIT = 600


def writes(world):
    return [r for r in world.requests() if r["method"] in ("POST", "PATCH", "PUT", "DELETE")
            and r["path"] != "/graphql"]


def expect_writes(world, approvals):
    """Each write the cases make, once; `approvals` tells whether the cases
    that need the system's confirmation ran."""
    made = {}
    for request in writes(world):
        made.setdefault("%s %s" % (request["method"], request["path"]), []).append(
            json.loads(request["body"] or "null"))
    own = desktop_world.OWN
    wanted = {
        "POST /repos/octo-org/api/issues/42/comments":
            [{"body": "Thanks — the cap at 30 s reads well.\nShip it."}],
        "POST %s" % own.route("/requested_reviewers"): [{"reviewers": ["monalisa"],
                                                         "team_reviewers": []}],
        "POST /repos/%s/actions/runs/%d/rerun-failed-jobs" % (own.repository, own.run_id): [{}],
        "PATCH %s" % own.route(): [{"state": "closed"}],
        "POST /repos/octo-org/api/pulls/45/reviews": ["COMMENT"],
    }
    if approvals:
        wanted["POST /repos/octo-org/api/pulls/42/reviews"] = ["APPROVE"]
        wanted["POST /repos/octo-org/web/pulls/7/reviews"] = ["APPROVE"]
        wanted["POST /repos/octo-org/infra/pulls/118/reviews"] = ["REQUEST_CHANGES"]
    # A review's body names its verdict; the rest of it is the broker's business.
    for route, bodies in made.items():
        if route.endswith("/reviews"):
            made[route] = [body.get("event") for body in bodies]
    failures = []
    for route in sorted(set(made) | set(wanted)):
        if made.get(route) != wanted.get(route):
            failures.append("%s: GitHub got %r, wanted %r" % (route, made.get(route),
                                                              wanted.get(route)))
    return failures


def run_app(world, uitest, client, desktop, screenshots, system=None):
    """Runs the UI test binary in the world; returns its exit status."""
    env = world.client_environment()
    # The session's runtime folder, shared with the broker as on a desktop.
    runtime = world.runtime_dir
    pictures = world._path("screenshots")
    os.makedirs(pictures)
    ready = world._path("agent-ready")
    env.update({
        "QT_QPA_PLATFORM": "offscreen",
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": world._path("config"),
        "ZARVOPR_UITEST_CLIENT": os.path.realpath(client),
        "ZARVOPR_UITEST_DESKTOP": os.path.realpath(desktop),
        "ZARVOPR_SCREENSHOTS": pictures,
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""),
        "LSAN_OPTIONS": os.environ.get("LSAN_OPTIONS", ""),
        "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", ""),
    })
    if system is not None:
        env["ZARVOPR_UITEST_AGENT_READY"] = ready
        world._hand_over(world.root)
    app = subprocess.Popen([os.path.realpath(uitest), "-maxwarnings", "0"], env=env,
                           **world.as_user())
    try:
        if system is not None:
            system.agent(app.pid, "password")
            open(ready, "w").close()
        status = app.wait(timeout=RUN_LIMIT)
    except BaseException:
        app.kill()
        app.wait()
        raise
    if screenshots:
        os.makedirs(screenshots, exist_ok=True)
        for name in sorted(os.listdir(pictures)):
            shutil.copy(os.path.join(pictures, name), os.path.join(screenshots, name))
            print("screenshot", os.path.join(screenshots, name))
    return status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--uitest", required=True)
    parser.add_argument("--desktop", required=True, help="zarvopr-desktop itself")
    parser.add_argument("--screenshots")
    options = parser.parse_args()
    broker, client, uitest, desktop = (os.path.abspath(p) for p in
                                       (options.broker, options.client, options.uitest,
                                        options.desktop))
    screenshots = os.path.abspath(options.screenshots) if options.screenshots else None
    info = desktop_world.trusting(uitest)
    polkit = os.geteuid() == 0 and not review_polkit.missing_tools()
    if not polkit:
        print("desktop UI: without root and polkitd the cases that need the system's "
              "confirmation are skipped")
        with BrokerWorld(broker, client, desktop_world.scenario(), desktop_world.ACCOUNTS,
                         info=info) as world:
            status = run_app(world, uitest, client, desktop, screenshots)
            failures = expect_writes(world, approvals=False)
    else:
        review_polkit.enter_private_mounts()
        with review_polkit.PolkitSystem() as system:
            system.answer("auth")
            world = BrokerWorld(broker, client, desktop_world.scenario(), desktop_world.ACCOUNTS,
                                info=info, run_as=review_polkit.USER)
            with world:
                status = run_app(world, uitest, client, desktop, screenshots, system)
                failures = expect_writes(world, approvals=True)
                asked = [e for agent in system.agents for e in agent.events("begin")]
                # Two approvals and a change request asked the person; the
                # second approval of the same revision was refused by the
                # ledger before any dialog.
                if len(asked) != 3:
                    failures.append("the agent was asked %d times, wanted 3" % len(asked))
    for failure in failures:
        print("FAIL: " + failure)
    print("desktop UI: app %s, %d write checks failed" % (
        "passed" if status == 0 else "failed (%d)" % status, len(failures)))
    return 0 if status == 0 and not failures else 1


if __name__ == "__main__":
    sys.exit(main())
