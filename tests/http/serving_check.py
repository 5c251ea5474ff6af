#!/usr/bin/python3
"""The worked example's server as it is run in earnest.

    serving_check.py metrics PATH-OF-TARN-EXAMPLE PATH-OF-PROMTOOL
        a mix of calls and faults, then the metrics page: promtool finds it sound, and
        it counts exactly the calls made, by member, version and outcome
    serving_check.py balancer PATH-OF-TARN-EXAMPLE PATH-OF-HAPROXY
        two servers behind haproxy on 127.0.0.1, one stopped while calls flow: every
        call is answered once, by one server, and each server names the client (not
        the balancer, nor what the client claims) as the caller's address
"""
import collections
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

from example_server import Connection, mark, reload_certificate, run_checks, start, stop

SAMPLE = re.compile(r'^(\w+)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')


def samples(page):
    """(name, labels as a dict, value) of every sample of a metrics page."""
    for line in page.splitlines():
        found = SAMPLE.match(line)
        if found and not line.startswith("#"):
            yield found[1], dict(LABEL.findall(found[2] or "")), float(found[3])


def check_metrics(program, promtool, check):
    server, url, token = start(program)
    try:
        calls = [  # version, body, token, member counted, its outcome, times
            ("dev", mark("counted"), token, "tarn.DebugManager.markLogs", "result", 5),
            ("dev", mark("anonymous"), None, "tarn.DebugManager.markLogs", "strata.wire.NotAuthorized", 2),
            ("dev", mark("lost", target="nobody"), token, "tarn.DebugManager.markLogs", "strata.wire.UnknownObject", 1),
            ("dev", reload_certificate(), token, "tarn.SecurityManager.reloadSslCertificate",
             "tarn.fault.SecurityConfigFault", 3),
            ("version1", reload_certificate(), token, "tarn.SecurityManager.reloadSslCertificate",
             "tarn.fault.SecurityConfigFault", 2),
            ("version1", mark("unseen"), token, None, None, 2),  # no member of version1: nothing to count it by
        ]
        expected = collections.Counter()
        connection = Connection(url)
        sent = answered = 0
        for version, body, caller, member, outcome, times in calls:
            for _ in range(times):
                status, answer = connection.call(version, body, caller)
                check(status == (200 if outcome == "result" else 500), f"{member} {outcome}: {status} {answer[:200]}")
                sent, answered = sent + len(body), answered + len(answer)
                if member:
                    expected[(member, "tarn.version." + version, outcome)] += 1
        status, page = connection.get(connection.path + "/metrics")
        check(status == 200, f"the metrics answered {status}")
        lint = subprocess.run([promtool, "check", "metrics"], input=page, capture_output=True, text=True)
        check(lint.returncode == 0 and not lint.stdout.strip() and not lint.stderr.strip(),
              f"promtool: {lint.stdout}{lint.stderr}")

        counted = collections.Counter()
        histogram = collections.defaultdict(dict)
        single = {}
        for name, labels, value in samples(page):
            if name == "orbit_calls_total":
                counted[(labels["member"], labels["version"], labels["outcome"])] += value
            elif name.startswith("orbit_call_duration_seconds"):
                histogram[labels["member"]][(name, labels.get("le"))] = value
            else:
                single[(name, labels.get("state"))] = value
        check(counted == expected, f"counted {dict(counted)}, made {dict(expected)}")
        for member in {key[0] for key in expected}:
            made = sum(n for key, n in expected.items() if key[0] == member)
            seen = histogram[member]
            buckets = [v for (name, _), v in seen.items() if name.endswith("_bucket")]
            check(seen.get(("orbit_call_duration_seconds_count", None)) == made ==
                  seen.get(("orbit_call_duration_seconds_bucket", "+Inf")) and buckets == sorted(buckets)
                  and seen.get(("orbit_call_duration_seconds_sum", None), 0) > 0, f"the histogram of {member}: {seen}")
        check(single.get(("orbit_calls_in_flight", None)) == 0, "calls still in flight")
        check(single.get(("orbit_received_bytes_total", None), 0) > sent, "fewer bytes received than sent")
        check(single.get(("orbit_sent_bytes_total", None), 0) > answered, "fewer bytes sent than answered")
        check(single.get(("orbit_connections_open", None)) == 1, "not one connection open")
        check(("orbit_tasks", "running") in single and ("orbit_executor_queued", None) in single, "no tasks or queue")
        connection.close()
    finally:
        stop(server)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


BALANCER = """
defaults
  mode http
  timeout connect 2s
  timeout client 20s
  timeout server 20s
frontend calls
  bind 127.0.0.1:{port}
  default_backend examples
backend examples
  balance roundrobin
  option forwardfor
  source 127.0.0.2
  option httpchk GET /orbit?health
  http-check expect status 200
  default-server check inter 100ms fall 1 rise 1
  server first 127.0.0.1:{first}
  server second 127.0.0.1:{second}
"""


def check_balancer(program, haproxy, check):
    token = "operator-of-both"
    servers = [start(program, TARN_EXAMPLE_TOKEN=token, TARN_EXAMPLE_BALANCER="127.0.0.2") for _ in range(2)]
    port = free_port()
    with tempfile.NamedTemporaryFile("w", suffix=".cfg") as config:
        config.write(BALANCER.format(port=port, first=servers[0][1].rsplit(":", 1)[1].split("/")[0],
                                     second=servers[1][1].rsplit(":", 1)[1].split("/")[0]))
        config.flush()
        balancer = subprocess.Popen([haproxy, "-db", "-f", config.name], stderr=subprocess.PIPE, text=True)
        try:
            run_through(balancer, port, servers, token, check)
        finally:
            for server, _, _ in servers:
                if server.poll() is None:
                    stop(server)
            balancer.terminate()
            balancer.wait(timeout=10)


def run_through(balancer, port, servers, token, check):
    url = f"http://127.0.0.1:{port}/orbit"
    for _ in range(200):
        try:
            if Connection(url).get("/orbit?health")[0] == 200:
                break
        except OSError:
            time.sleep(0.05)
    answers, failures = {}, []
    flowing = threading.Event()
    flowing.set()
    lock = threading.Lock()

    def caller(n):
        connection, i = Connection(url), 0
        while flowing.is_set():
            message = f"caller-{n}-call-{i}"
            try:
                status, _ = connection.call("dev", mark(message), token, {"X-Forwarded-For": "198.51.100.7"})
                with lock:
                    answers[message] = (status, time.monotonic())
            except OSError as e:
                with lock:
                    failures.append(f"{message}: {e}")
                connection = Connection(url)
            i += 1

    callers = [threading.Thread(target=caller, args=(n,)) for n in range(4)]
    for thread in callers:
        thread.start()
    time.sleep(0.5)
    first = stop(servers[0][0])  # drains for a second, then stops
    first_gone = time.monotonic()
    time.sleep(0.5)
    flowing.clear()
    for thread in callers:
        thread.join()
    second = stop(servers[1][0])

    check(not failures and balancer.poll() is None, f"calls lost: {failures[:5]}")
    check(all(status == 200 for status, _ in answers.values()),
          f"calls refused: {[(m, s) for m, (s, _) in answers.items() if s != 200][:5]}")
    marks = [re.findall(r"^server: log mark: (\S+) \(from (.*)\)$", text, re.M) for text in (first, second)]
    served = collections.Counter(message for found in marks for message, _ in found)
    check(set(served) == set(answers) and set(served.values()) == {1},
          f"{len(answers)} calls answered, {len(served)} served, "
          f"twice: {[m for m, n in served.items() if n > 1][:5]}, never: {sorted(set(answers) - set(served))[:5]}")
    check(all(marks) and len(marks[1]) > 0, f"calls per server: {[len(m) for m in marks]}")
    late = {m for m, (_, at) in answers.items() if at > first_gone + 0.1}
    check(late and late <= {m for m, _ in marks[1]}, f"{len(late)} calls after the first server stopped")
    peers = {peer for found in marks for _, peer in found}
    check(peers == {"127.0.0.1"}, f"the servers saw callers as {peers}")


def main():
    mode, program, tool = sys.argv[1:4]
    checks = {"metrics": check_metrics, "balancer": check_balancer}[mode]
    return run_checks([tool], lambda check: checks(program, tool, check))


if __name__ == "__main__":
    sys.exit(main())
