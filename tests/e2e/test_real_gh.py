#!/usr/bin/python3
"""The gh users really have, end to end through the broker:

- Debian's own gh 2.23, signed in against the fake GitHub with
  `gh auth login --with-token` and nothing standing in for any command of it:
  accounts, use, status, the inbox and an approval (behind the real polkit,
  as in the review suite, with the broker and its clients a throwaway user);
- a token kept in the desktop keyring: gnome-keyring's Secret Service on the
  world's private session bus holds it, the test gh reads it there with
  secret-tool as gh does, and it reaches `gh api` through the broker and no
  argument list, file or reply;
- the GitHub host of a broker that the bus starts, set in the bus's
  activation environment as the README shows.

    test_real_gh.py --broker PATH --client PATH

The first needs root (skipped with a notice otherwise).
"""
import argparse
import json
import os
import secrets
import subprocess
import sys
import shutil
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "load"))
import load_support as hygiene  # noqa: E402
import review_polkit  # noqa: E402
import test_review  # noqa: E402
from broker_env import HOST, BrokerWorld, CaseRunner, private_folder  # noqa: E402
from demo_world import ACCOUNTS, VIEWER  # noqa: E402
from review_polkit import PolkitSystem, wait_for  # noqa: E402
from review_scenarios import API, WEB, posts, scenario  # noqa: E402

REAL_GH = "/usr/bin/gh"
UPDATE_ENVIRONMENT = "/usr/bin/dbus-update-activation-environment"
GNOME_KEYRING = "/usr/bin/gnome-keyring-daemon"
SECRET_TOOL = "/usr/bin/secret-tool"
BROKER = CLIENT = None


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def signing_in(base):
    """What gh's sign-in and `auth status` ask of GitHub besides the API:
    the token's scopes and the viewer's login."""
    base["rest"]["GET /"] = {"status": 200, "headers": {"X-OAuth-Scopes": "repo, read:org"},
                             "json": {}}
    base["graphql"]["UserCurrent"] = {"status": 200,
                                      "json": {"data": {"viewer": {"login": VIEWER["login"]}}}}
    return base


def gh_environment(world):
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "GH_CONFIG_DIR": world.config_dir,
           "HTTP_PROXY": world.fake.proxy_url, "HTTPS_PROXY": world.fake.proxy_url,
           "GH_PROMPT_DISABLED": "1", "GH_NO_UPDATE_NOTIFIER": "1"}
    env["HOME"] = world.run_as.pw_dir if world.run_as else world.root
    return env


# --- Debian's gh 2.23, signed in for real ------------------------------------

def debian_gh_from_accounts_to_approval(system):
    token = "gho_" + secrets.token_hex(18)
    system.answer("yes")
    world = BrokerWorld(BROKER, CLIENT, signing_in(scenario()), [], run_as=review_polkit.USER,
                        info=test_review.trusting_callers, gh=REAL_GH)
    with world:
        os.remove(os.path.join(world.config_dir, "zarvopr-test-accounts.json"))
        login = subprocess.run([REAL_GH, "auth", "login", "--with-token", "--hostname", HOST],
                               input=token + "\n", env=gh_environment(world), text=True,
                               capture_output=True, timeout=60, **world.as_user())
        check(login.returncode == 0, "gh auth login: " + login.stderr)
        check(os.path.exists(os.path.join(world.config_dir, "hosts.yml")), "no hosts.yml")

        caller = test_review.Caller(world)
        try:
            accounts = caller.call("AvailableAccounts")
            check(accounts[0] == "ok", "AvailableAccounts: %r" % (accounts,))
            check(json.loads(accounts[1]) == {"backend": "gh-cli-v6", "logins": ["octocat"],
                                               "active": "octocat"}, accounts[1])
            selected = caller.call("SelectAccount", "ss", "octocat", "")
            check(selected[0] == "ok", "SelectAccount: %r" % (selected,))
            environment = json.loads(selected[1])["cliEnvironment"]
            check(environment["version"] == "2.23.0", environment)
            check(environment["githubHost"] == HOST, environment)
            check("oldestWorkingVersion" not in environment, environment)

            status = world.client("status")
            check(status.returncode == 0, "status: " + status.stderr)
            check("gh: %s/gh (version 2.23.0)\n" % world.bin_dir in status.stdout, status.stdout)
            check("  host: %s\n" % HOST in status.stdout, status.stdout)

            rows = caller.inbox()
            check(caller.review(rows[WEB.repository], "approve") == "ok", "approval")
        finally:
            caller.close()
        sent = [json.loads(r["body"]) for r in posts(world, WEB)]
        check(sent == [{"event": "APPROVE", "commit_id": WEB.head}], sent)
        check(posts(world, API) == [], "POSTs to another pull request")
        requests = world.requests()
        # gh's own `auth status` asked for the token's scopes: the listing
        # came from Debian's gh itself.
        check(any(r["path"] == "/" for r in requests), "no scope check: auth status did not run")
        credentials = {r["headers"].get("authorization") for r in requests}
        check(credentials == {"token " + token}, credentials)
    uid = system.user.pw_uid
    wait_for("the test user's processes to end", lambda: not test_review.processes_of(uid))
    shutil.rmtree(private_folder(system.user.pw_dir), ignore_errors=True)


# --- a token in the keyring ----------------------------------------------------

class Keyring:
    """gnome-keyring's Secret Service on the world's session bus, unlocked,
    with its files in a folder of the world; stopped by its pid."""

    def __init__(self, world):
        self.env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
                    "DBUS_SESSION_BUS_ADDRESS": world.address,
                    "XDG_RUNTIME_DIR": world.runtime_dir,
                    "HOME": os.path.join(world.root, "keyring-home")}
        os.makedirs(self.env["HOME"], 0o700)
        self.process = subprocess.Popen(
            [GNOME_KEYRING, "--foreground", "--unlock", "--components=secrets"],
            env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.process.stdin.write(secrets.token_hex(8).encode())
        self.process.stdin.close()
        hygiene.wait_for(self._answers, "the Secret Service on the session bus")

    def _answers(self):
        check(self.process.poll() is None, "gnome-keyring-daemon exited")
        probe = subprocess.run([SECRET_TOOL, "search", "service", "zarvopr-probe"],
                               env=self.env, capture_output=True, timeout=30)
        return probe.returncode in (0, 1) and b"org.freedesktop" not in probe.stderr

    def store(self, service, user, secret):
        subprocess.run([SECRET_TOOL, "store", "--label=" + service, "service", service,
                        "username", user], input=secret.encode(), env=self.env, check=True,
                       timeout=30)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def keyring_token_reaches_gh_api():
    token = "gho_" + secrets.token_hex(18)
    accounts = {"hosts": {HOST: [{"login": "octocat", "active": True, "state": "success",
                                  "keyring": True}]}}
    sampler = hygiene.ProcessSampler([token])
    done = threading.Event()

    def sample():
        while not done.is_set():
            sampler.sample()

    with BrokerWorld(BROKER, CLIENT, scenario(), accounts) as world:
        keyring = Keyring(world)
        try:
            keyring.store("gh:" + HOST, "octocat", token)
            watcher = threading.Thread(target=sample)
            watcher.start()
            try:
                replies = [world.client("use", "octocat"), world.client("inbox", "--json"),
                           world.client("status")]
            finally:
                done.set()
                watcher.join()
        finally:
            keyring.stop()
        for reply in replies:
            check(reply.returncode == 0, "client: " + reply.stderr)
            check(token not in reply.stdout + reply.stderr, "a reply carries the token")
        requests = world.requests()
        check(requests, "nothing reached GitHub")
        credentials = {r["headers"].get("authorization") for r in requests}
        check(credentials == {"token " + token}, credentials)
        check(sampler.gh_api_seen > 0, "the sampler saw no gh api child")
        check(not sampler.leaks, "token visible in /proc: %s" % sampler.leaks[:5])
        invocations = os.path.join(world.config_dir, "zarvopr-test-invocations.jsonl")
        log = os.path.join(world.root, "github.log")

        def sanctioned(path, text):
            if path == invocations:
                return hygiene.invocations_clean(text, [token])
            return path == log and hygiene.github_log_clean(text, [token])
        leaks = hygiene.scan_tree(world.root, [token], sanctioned)
        check(not leaks, "token written to %s" % leaks)
        with open(invocations) as source:
            runs = [json.loads(line) for line in source]
        token_runs = [r for r in runs if r["argv"][1:3] == ["auth", "token"]]
        check(token_runs and all(r["env"].get("DBUS_SESSION_BUS_ADDRESS") == world.address
                                 for r in token_runs), "the bus did not reach gh auth token")


# --- the host of an installed broker ------------------------------------------

def host_from_the_activation_environment():
    # What the README tells users without a systemd user session.
    with BrokerWorld(BROKER, CLIENT, scenario(), ACCOUNTS, host_option=False) as world:
        env = {"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": world.address}
        subprocess.run([UPDATE_ENVIRONMENT, "ZARVOPR_GITHUB_HOST=" + HOST.upper()], env=env,
                       check=True, capture_output=True, timeout=30)
        status = world.client("status")
        check(status.returncode == 0, "status: " + status.stderr)
        check("  host: %s\n" % HOST in status.stdout, status.stdout)
        check(world.requests() and all(r["host"] == "api." + HOST for r in world.requests()),
              "requests went elsewhere")


def main():
    global BROKER, CLIENT
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    options = parser.parse_args()
    BROKER, CLIENT = os.path.abspath(options.broker), os.path.abspath(options.client)
    test_review.BROKER, test_review.CLIENT = BROKER, CLIENT
    root = os.geteuid() == 0
    missing = [tool for tool in (REAL_GH, GNOME_KEYRING, SECRET_TOOL, UPDATE_ENVIRONMENT)
               if not os.path.exists(tool)]
    if root:
        missing += review_polkit.missing_tools()
        review_polkit.enter_private_mounts()
    if missing:
        print("real gh e2e skipped: missing " + ", ".join(missing))
        print("0 passed, 0 failed")
        return 0
    runner = CaseRunner()
    runner.run("a keyring-backed token reaches gh api and nothing else",
               keyring_token_reaches_gh_api)
    runner.run("the host of a broker the bus starts comes from its activation environment",
               host_from_the_activation_environment)
    if root:
        with PolkitSystem() as system:
            runner.run("Debian's gh 2.23 signed in: accounts, use, status, inbox, approval",
                       debian_gh_from_accounts_to_approval, system)
    else:
        print("Debian's gh 2.23 case skipped: needs root (polkit and a throwaway user)")
    return runner.finish()


if __name__ == "__main__":
    sys.exit(main())
