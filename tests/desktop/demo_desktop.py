#!/usr/bin/python3
"""The desktop companion against the desktop demo world, on the user's
display: a private session bus, the broker started on demand, the real gh
against the fake GitHub. Everything stops when the app is closed.

    demo_desktop.py --broker PATH --client PATH --desktop PATH
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import desktop_world  # noqa: E402
from broker_env import BrokerWorld  # noqa: E402

# What a desktop session hands its programs, beyond the private world's own.
PASSED = ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XAUTHORITY", "XDG_CURRENT_DESKTOP",
          "XDG_SESSION_TYPE", "QT_QPA_PLATFORM")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--desktop", required=True)
    options = parser.parse_args()
    broker, client, desktop = (os.path.abspath(p) for p in
                               (options.broker, options.client, options.desktop))
    with BrokerWorld(broker, client, desktop_world.scenario(), desktop_world.ACCOUNTS,
                     info=desktop_world.trusting(desktop)) as world:
        env = world.client_environment()
        env.update({name: os.environ[name] for name in PASSED if name in os.environ})
        env["XDG_CONFIG_HOME"] = world._path("config")
        print("ZarvoPR against the demo world: close the window (or Ctrl+C) to end.", flush=True)
        try:
            return subprocess.run([desktop], env=env).returncode
        except KeyboardInterrupt:
            return 0


if __name__ == "__main__":
    sys.exit(main())
