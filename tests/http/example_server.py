"""The worked example's server in a child process, and SOAP calls to it written by
hand (the tests that use it count what they send, so they send exactly that)."""
import http.client
import os
import subprocess
import sys
import threading
import urllib.parse

SOAP_ACTIONS = {"dev": '"urn:tarnd3/dev"', "version1": '"urn:tarnd3/1.0"', "version8": '"urn:tarnd3/4.0"'}


def start(program, **environment):
    """Starts `tarn-example serve` with `environment` added; answers the process, its
    URL and its token. The rest of its transcript is read as it comes (a server that
    writes to a full pipe would stall its calls), and `stop` answers it."""
    env = dict(os.environ, **environment)
    server = subprocess.Popen([program, "serve"], stdout=subprocess.PIPE, text=True, env=env)
    found = {}
    for line in server.stdout:
        key, _, value = line.partition(": ")
        found[key] = value.strip()
        if key == "token":
            break
    if "token" not in found:
        raise RuntimeError(f"the server did not start: {found}")
    server.rest = []
    server.reader = threading.Thread(target=lambda: server.rest.extend(server.stdout))
    server.reader.start()
    return server, found["url"], found["token"]


def envelope(operation, target_type, target, **arguments):
    body = "".join(f"<{name}>{value}</{name}>" for name, value in arguments.items())
    return (f'<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body>'
            f'<{operation} xmlns="urn:tarnd3"><target moType="{target_type}">{target}</target>{body}</{operation}>'
            f'</e:Body></e:Envelope>')


def mark(message, target="debug-manager"):
    return envelope("DebugMarkLogs", "tarn.DebugManager", target, message=message)


def reload_certificate():
    return envelope("UpdateSSLCertificate", "tarn.SecurityManager", "security-manager")


class Connection:
    """One kept-alive connection to `url` (its host and port); `call` answers the
    status and the body."""

    def __init__(self, url, timeout=10):
        parts = urllib.parse.urlsplit(url)
        self.path = parts.path
        self.http = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)

    def call(self, version, body, token=None, headers=None):
        fields = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": SOAP_ACTIONS[version], **(headers or {})}
        if token:
            fields["Authorization"] = "Bearer " + token
        self.http.request("POST", self.path, body.encode(), fields)
        answer = self.http.getresponse()
        return answer.status, answer.read().decode()

    def get(self, target):
        self.http.request("GET", target)
        answer = self.http.getresponse()
        return answer.status, answer.read().decode()

    def close(self):
        self.http.close()


def stop(server):
    """Stops the server and answers the rest of its transcript."""
    server.terminate()
    server.wait(timeout=30)
    server.reader.join()
    return "".join(server.rest)


def run_checks(tools, checks):
    """Runs `checks(check)` once every tool is there; `check(condition, what)` notes a
    failure and goes on. Answers the exit status, having printed each failure."""
    failures = [f"{tool} is missing" for tool in tools if not os.access(tool or "", os.X_OK)]

    def check(condition, what):
        if not condition:
            failures.append(what)

    if not failures:
        try:
            checks(check)
        except Exception as e:  # everything unexpected is a failure with its story
            failures.append(f"{type(e).__name__}: {e}")
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0
