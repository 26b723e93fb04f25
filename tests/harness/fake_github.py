#!/usr/bin/python3
"""A fake GitHub API for tests: an HTTP/1.1 forward proxy on 127.0.0.1.

gh reaches it through HTTP_PROXY with `--hostname github.localhost`, so every
request arrives in absolute form ("GET http://api.github.localhost/user
HTTP/1.1"). CONNECT is refused, so with HTTPS_PROXY pointing here as well
nothing leaves the machine. Requests in origin form ("GET /_control/...")
are the control API.

With --tls-cert and --tls-key it is an https origin server instead, for a
test that makes gh reach it under real host names (api.github.com, an
Enterprise host, a *.ghe.com tenant) inside a network namespace of its own:
the host comes from the Host header, Enterprise paths /api/v3/… and
/api/graphql are answered as /… and /graphql, and paths under /_control/
are the control API.

Scenario (a JSON file or a dict):
    {
      "rest": {
        "GET /user": ANSWER,              # exact path, or path with ?query
        "GET /repos/o/r/pulls*": ANSWER,  # a trailing "*" matches a prefix
      },
      "graphql": {"GHZarvoInbox": ANSWER}, # by operation name
      "default": ANSWER                    # when nothing matches (else 404)
    }
    ANSWER = {"status": 200, "headers": {...}, "json": <any JSON value>}
           | {"status": 200, "body": "raw text"}
           | [ANSWER, ...]                 # served in turn; the last repeats
           | {"by_token": {"TOKEN": ANSWER, "*": ANSWER}}
                                           # by the request's token (several accounts)
    A GraphQL request whose variables name owner, name and number is answered
    by "NAME owner/name#number" before "NAME" (one answer per pull request).
    Optional members of an answer: "delay" (seconds before answering) and
    "drop" (true: close the connection without answering).

Every request is recorded as {"method", "url" (as gh asked for it), "host",
"path", "query", "headers" (names in lower case), "body", "route" (the
scenario key that answered)}: appended to the log file as one JSON line and
kept in memory. The highest number of
concurrent requests seen per scenario key is kept too.

Library use:
    with FakeGitHub(scenario) as fake:
        env["HTTP_PROXY"] = fake.proxy_url
        ...
        fake.requests()
Command line:
    fake_github.py --scenario FILE [--port-file F] [--log FILE] [--port N]
Control API: GET /_control/requests, GET /_control/concurrency,
PUT /_control/scenario (body: a scenario), POST /_control/stop.
"""
import argparse
import http.server
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse


def operation_name(body):
    try:
        document = json.loads(body or b"{}")
    except ValueError:
        return None
    if not isinstance(document, dict):
        return None
    if isinstance(document.get("operationName"), str):
        return document["operationName"]
    match = re.match(r"\s*(?:query|mutation)\s+([A-Za-z_][A-Za-z0-9_]*)",
                     str(document.get("query", "")))
    return match.group(1) if match else None


def pull_variables(body):
    """"owner/name#number" when a GraphQL request names one pull request."""
    try:
        variables = json.loads(body or b"{}").get("variables") or {}
        return "%s/%s#%d" % (variables["owner"], variables["name"], int(variables["number"]))
    except (ValueError, AttributeError, KeyError, TypeError):
        return None


def request_token(headers):
    words = headers.get("Authorization", "").split()
    return words[1] if len(words) == 2 else None


class State:
    def __init__(self, scenario, log_path):
        self.lock = threading.Lock()
        self.scenario = scenario
        self.log_path = log_path
        self.recorded = []
        self.served = {}
        self.active = {}
        self.most = {}

    def choose(self, method, path, query, body):
        """Returns (key, answer) for a request."""
        scenario = self.scenario
        if path == "/graphql" and method == "POST":
            name = operation_name(body)
            graphql = scenario.get("graphql", {})
            pull = pull_variables(body)
            if pull and "%s %s" % (name, pull) in graphql:
                return "graphql %s %s" % (name, pull), graphql["%s %s" % (name, pull)]
            if name in graphql:
                return "graphql " + name, graphql[name]
        rest = scenario.get("rest", {})
        full = path + ("?" + query if query else "")
        for candidate in (method + " " + full, method + " " + path):
            if candidate in rest:
                return candidate, rest[candidate]
        prefixes = [key for key in rest if key.endswith("*")
                    and (method + " " + full).startswith(key[:-1])]
        if prefixes:
            key = max(prefixes, key=len)
            return key, rest[key]
        return "default", scenario.get("default", {"status": 404,
                                                   "json": {"message": "Not Found"}})

    def next_answer(self, key, answer):
        if not isinstance(answer, list):
            return answer
        with self.lock:
            index = self.served.get(key, 0)
            self.served[key] = index + 1
        return answer[min(index, len(answer) - 1)]

    def record(self, entry):
        with self.lock:
            self.recorded.append(entry)
            if self.log_path:
                with open(self.log_path, "a") as log:
                    log.write(json.dumps(entry) + "\n")

    def enter(self, key):
        with self.lock:
            self.active[key] = self.active.get(key, 0) + 1
            self.most[key] = max(self.most.get(key, 0), self.active[key])

    def leave(self, key):
        with self.lock:
            self.active[key] -= 1


def api_path(path):
    """The route an Enterprise Server path stands for."""
    if path == "/api/graphql":
        return "/graphql"
    if path.startswith("/api/v3/"):
        return path[len("/api/v3"):]
    return path


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The handshake runs here, in the request's own thread, so a client
        # that never finishes it holds up no other.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, *_):
        pass

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def send(self, status, headers, payload):
        self.send_response_only(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()

    def do_CONNECT(self):
        self.send(403, {"Connection": "close"}, b"")
        self.close_connection = True

    def handle_control(self, path, body):
        state = self.server.state
        if path == "/_control/requests":
            with state.lock:
                return self.send(200, {}, json.dumps(state.recorded).encode())
        if path == "/_control/concurrency":
            with state.lock:
                return self.send(200, {}, json.dumps(state.most).encode())
        if path == "/_control/scenario" and self.command == "PUT":
            with state.lock:
                state.scenario = json.loads(body)
                state.served = {}
            return self.send(204, {}, b"")
        if path == "/_control/stop" and self.command == "POST":
            self.send(204, {}, b"")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
            return None
        return self.send(404, {}, b"")

    def handle_any(self):
        body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        tls = self.server.tls
        control = url.path.startswith("/_control/") if tls else not url.scheme
        if control:
            return self.handle_control(url.path, body)
        if tls:
            host = self.headers.get("Host", "").split(":")[0]
            asked = "https://%s%s" % (host, self.path)
            path = api_path(url.path)
        else:
            host, asked, path = url.netloc, self.path, url.path
        state = self.server.state
        key, answer = state.choose(self.command, path, url.query, body)
        answer = state.next_answer(key, answer)
        if isinstance(answer, dict) and "by_token" in answer:
            choices = answer["by_token"]
            answer = state.next_answer(key, choices.get(request_token(self.headers),
                                                        choices.get("*", {"status": 401})))
        state.record({
            "method": self.command, "url": asked, "host": host, "path": path, "query": url.query,
            "headers": {name.lower(): value for name, value in self.headers.items()},
            "body": body.decode("utf-8", "replace"), "route": key,
        })
        state.enter(key)
        try:
            if answer.get("delay"):
                time.sleep(float(answer["delay"]))
            if answer.get("drop"):
                self.close_connection = True
                return None
            headers = dict(answer.get("headers", {}))
            if "json" in answer:
                payload = json.dumps(answer["json"]).encode()
                headers.setdefault("Content-Type", "application/json; charset=utf-8")
            else:
                payload = answer.get("body", "").encode()
            return self.send(int(answer.get("status", 200)), headers, payload)
        finally:
            state.leave(key)

    do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class FakeGitHub:
    def __init__(self, scenario, log_path=None, port=0, tls=None):
        """tls: (certificate file, key file) to serve https instead of a proxy."""
        if isinstance(scenario, str):
            with open(scenario) as source:
                scenario = json.load(source)
        self.server = Server(("127.0.0.1", port), Handler)
        self.server.state = State(scenario, log_path)
        self.server.tls = tls is not None
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                     do_handshake_on_connect=False)
        self.thread = None

    @property
    def port(self):
        return self.server.server_address[1]

    @property
    def proxy_url(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self):
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def requests(self):
        with self.server.state.lock:
            return list(self.server.state.recorded)

    def concurrency(self):
        with self.server.state.lock:
            return dict(self.server.state.most)

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description="fake GitHub API forward proxy")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    options = parser.parse_args()
    tls = (options.tls_cert, options.tls_key) if options.tls_cert else None
    fake = FakeGitHub(options.scenario, options.log, options.port, tls)
    if options.port_file:
        temporary = options.port_file + ".tmp"
        with open(temporary, "w") as out:
            out.write(str(fake.port))
        os.replace(temporary, options.port_file)
    try:
        fake.server.serve_forever()
    except KeyboardInterrupt:
        pass
    fake.server.server_close()
    return 0


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sys.exit(main())
