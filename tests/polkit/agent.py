#!/usr/bin/python3
"""A polkit authentication agent for tests, registered for one process.

Usage: agent.py PID START_TIME UID MODE LOG READY

MODE decides how every BeginAuthentication is answered:
  cancel          reply Cancelled, as a person dismissing the dialog
  wait            never reply; only a CancelAuthentication ends the request
  password:TEXT   run polkit's own agent helper for the identity and give it TEXT

Each request and each cancellation is appended to LOG as one JSON line.
READY is created once the agent is registered.
"""

import json
import pwd
import signal
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

AGENT_PATH = "/org/zarvopr/test/PolkitAgent"
AGENT_INTERFACE = "org.freedesktop.PolicyKit1.AuthenticationAgent"
HELPER = "/usr/lib/polkit-1/polkit-agent-helper-1"
CANCELLED = "org.freedesktop.PolicyKit1.Error.Cancelled"
FAILED = "org.freedesktop.PolicyKit1.Error.Failed"


class AgentError(dbus.DBusException):
    def __init__(self, name, text):
        super().__init__(text)
        self._dbus_error_name = name


def user_name(identities):
    for kind, details in identities:
        if kind == "unix-user":
            return pwd.getpwuid(int(details["uid"])).pw_name
    raise AgentError(FAILED, "no unix-user identity offered")


def identity_text(identity):
    kind, details = identity
    if kind == "unix-user":
        return "unix-user:%d" % int(details["uid"])
    if kind == "unix-group":
        return "unix-group:%d" % int(details["gid"])
    return str(kind)


def converse(user, cookie, password):
    """Runs the helper the way polkit's agent library does: the cookie on the
    first line of standard input, then one answer per PAM prompt. Returns the
    helper's verdict line (SUCCESS or FAILURE) and the prompts it showed."""
    helper = subprocess.Popen(
        [HELPER, user],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
        close_fds=True,
    )
    helper.stdin.write(cookie + "\n")
    helper.stdin.flush()
    prompts = []
    verdict = "FAILURE"
    for line in helper.stdout:
        line = line.rstrip("\n")
        if line.startswith("PAM_PROMPT_ECHO_OFF") or line.startswith("PAM_PROMPT_ECHO_ON"):
            prompts.append(line)
            helper.stdin.write(password + "\n")
            helper.stdin.flush()
        elif line in ("SUCCESS", "FAILURE"):
            verdict = line
            break
    helper.stdin.close()
    helper.wait()
    return verdict, prompts


class Agent(dbus.service.Object):
    def __init__(self, bus, mode, log_path):
        super().__init__(bus, AGENT_PATH)
        self.mode = mode
        self.log_path = log_path
        self.waiting = {}

    def log(self, record):
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, sort_keys=True) + "\n")

    @dbus.service.method(
        AGENT_INTERFACE,
        in_signature="sssa{ss}sa(sa{sv})",
        out_signature="",
        async_callbacks=("reply", "error"),
    )
    def BeginAuthentication(self, action_id, message, icon_name, details, cookie, identities,
                            reply, error):
        record = {
            "event": "begin",
            "action": str(action_id),
            "message": str(message),
            "details": {str(k): str(v) for k, v in details.items()},
            "cookie": str(cookie),
            "identities": [identity_text(i) for i in identities],
        }
        if self.mode == "cancel":
            self.log(record)
            error(AgentError(CANCELLED, "dismissed"))
        elif self.mode == "wait":
            self.log(record)
            self.waiting[str(cookie)] = (reply, error)
        elif self.mode.startswith("password:"):
            try:
                verdict, prompts = converse(user_name(identities), str(cookie),
                                            self.mode[len("password:"):])
            except AgentError as failure:
                verdict, prompts = "FAILURE", []
                record["problem"] = str(failure)
            record["helper"] = verdict
            record["prompts"] = prompts
            self.log(record)
            # A wrong password is not a dismissal: polkit then reports "not authorized".
            reply()
        else:
            self.log(record)
            error(AgentError(FAILED, "unknown agent mode"))

    @dbus.service.method(AGENT_INTERFACE, in_signature="s", out_signature="")
    def CancelAuthentication(self, cookie):
        self.log({"event": "cancel", "cookie": str(cookie)})
        pending = self.waiting.pop(str(cookie), None)
        if pending:
            pending[1](AgentError(CANCELLED, "withdrawn"))


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    pid, start_time, uid, mode, log_path, ready_path = sys.argv[1:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    agent = Agent(bus, mode, log_path)
    authority = dbus.Interface(
        bus.get_object("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority"),
        "org.freedesktop.PolicyKit1.Authority",
    )
    subject = (
        "unix-process",
        {
            "pid": dbus.UInt32(int(pid)),
            "start-time": dbus.UInt64(int(start_time)),
            "uid": dbus.Int32(int(uid)),
        },
    )
    authority.RegisterAuthenticationAgent(subject, "C", AGENT_PATH)
    with open(ready_path, "w", encoding="utf-8"):
        pass
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    # Unregistering before exit lets the next agent register for the same
    # process at once, instead of racing polkitd noticing this one is gone.
    authority.UnregisterAuthenticationAgent(subject, AGENT_PATH)
    agent.remove_from_connection()


if __name__ == "__main__":
    main()
