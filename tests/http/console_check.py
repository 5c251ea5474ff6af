#!/usr/bin/python3
"""The console of the worked example's server, in headless Chromium: it is sent with
its policy (own origin only, never framed, nosniff), it draws calls per second and
p99 latency from the metrics as calls come; it lists the hosted objects, reads their
properties, calls methods from forms made from the records (nested data objects,
arrays of references, a fault with its class and path, a task followed to its end)
and hides what an older version does not see; and a page of another origin can
neither read what the server answers nor make a JSON call. Saves a screenshot.

    console_check.py PATH-OF-TARN-EXAMPLE PATH-OF-CHROMIUM PATH-OF-CHROMEDRIVER SCREENSHOT.png
"""
import http.server
import sys
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from example_server import Connection, mark, run_checks, start, stop

FOREIGN_PAGE = """<!DOCTYPE html><title>elsewhere</title><pre id="out">reading</pre><script>
fetch("{url}/metrics", {{headers: {{Authorization: "Bearer {token}"}}}})
  .then(a => a.text()).then(t => "read " + t.length)
  .catch(e => "refused: " + e.name)
  .then(r => fetch("{url}/json?type=tarn.DebugManager&id=debug-manager&member=markLogs", {{method: "POST",
    headers: {{"Content-Type": "application/json", Authorization: "Bearer {token}"}}, body: '{{"message": "foreign"}}'}})
    .then(a => r + "; called " + a.status, e => r + "; call refused: " + e.name))
  .then(r => fetch("{url}/json?type=tarn.DebugManager&id=debug-manager&member=markLogs", {{method: "POST",
    mode: "no-cors", headers: {{"Content-Type": "text/plain"}}, body: '{{"message": "foreign"}}'}}).then(() => r))
  .then(r => document.getElementById("out").textContent = r);
</script>"""


def browser(chromium, driver):
    options = webdriver.ChromeOptions()
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1100,1200", "--no-first-run"):
        options.add_argument(argument)
    options.binary_location = chromium
    return webdriver.Chrome(service=Service(driver), options=options)


def until(what, condition, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = condition()
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError("never: " + what)


def foreign_origin(url, token):
    """A page served from another port of 127.0.0.1, another origin."""
    page = FOREIGN_PAGE.format(url=url, token=token).encode()

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    # Threads of their own: Chromium opens connections ahead that may never send a
    # request, and one such would hold a lone thread, and the shutdown, for a minute.
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


SET, ADD = "input.set", "button.add"


def fill(chrome, form, values):
    """Types `values` into the fields of `form` by their paths: [choice] chooses a
    data object's class or a reference, SET ticks an optional field and ADD adds an
    array's item, a string is typed."""
    for path, value in values:
        def field(kind):
            return until(f"{kind} {path}", lambda: form.find_elements(By.CSS_SELECTOR, f'{kind}[data-path="{path}"]'))[0]
        if isinstance(value, list):
            Select(field("select")).select_by_value(value[0])
        elif value in (SET, ADD):
            field(value).click()
        else:
            field("input[type=text]").send_keys(value)


def open_member(chrome, object_id, member):
    """Shows `object_id` and opens the form of its `member`; answers the form."""
    until("the object " + object_id, lambda: chrome.find_elements(By.CSS_SELECTOR, f'button[data-id="{object_id}"]'))[0].click()
    form = until(member, lambda: chrome.find_elements(By.CSS_SELECTOR, f'#object[data-id="{object_id}"] '
                                                      f'details[data-member="{member}"]'))[0]
    form.find_element(By.TAG_NAME, "summary").click()
    return form


def choose_version(chrome, name):
    """Switches the version, and waits until the objects are listed as it sees them."""
    Select(chrome.find_element(By.ID, "version")).select_by_value(name)
    until(name + "'s objects", lambda: chrome.find_element(By.ID, "objects-list").get_attribute("data-version") == name)


def call(form):
    form.find_element(By.CSS_SELECTOR, "button.call").click()
    return until("an answer", lambda: (lambda t: t if t and t != "calling…" else None)(
        form.find_element(By.CSS_SELECTOR, ".result").text))


def browse(chrome, token, server, check):
    chrome.find_element(By.ID, "token").send_keys(token + "\t")
    until("the objects", lambda: chrome.find_elements(By.CSS_SELECTOR, 'button[data-id="lock-stresser"]'))

    planted = open_member(chrome, "fault-injection-manager", "addFault")
    fill(chrome, planted, [("/fault/key", "0"), ("/fault/description", SET), ("/fault/description", "typed here"),
                           ("/fault/target/_type", ["tarn.faultInjector.NameTarget"]), ("/fault/target/name", "alpha"),
                           ("/fault/trigger/_type", ["tarn.faultInjector.ProgressTrigger"]),
                           ("/fault/trigger/percent", "40"),
                           ("/fault/action/_type", ["tarn.faultInjector.ExceptionAction"]),
                           ("/fault/action/fault/msg", "from a form")])
    key = call(planted)
    check(key.isdigit(), f"addFault answered {key!r}")
    until("the transcript of the fault planted", lambda: any(
        f"planted fault {key} 'typed here' on name 'alpha' at 40%: throws strata.MethodFault (\"from a form\")" in line
        for line in server.rest))
    open_member(chrome, "fault-injection-manager", "addFault")
    faults = until("the faults read", lambda: (lambda t: "alpha" in t and t)(
        chrome.find_element(By.CSS_SELECTOR, 'tr[data-property="faults"] .value').text))
    check("typed here" in faults, f"the property faults read {faults!r}")

    lock = open_member(chrome, "lock-stresser", "AcquireLock")
    references = ('{"_type":"tarn.LockStresser","id":"lock-stresser"}', '{"_type":"tarn.DebugManager","id":"debug-manager"}')
    fill(chrome, lock, [("/objects", SET), ("/objects", ADD), ("/objects/0", [references[0]]), ("/objects", ADD),
                        ("/objects/1", [references[1]]), ("/mode", "s"), ("/holdDurationMillis", "1"), ("/iters", "2"),
                        ("/durationBetweenItersMillis", "0")])
    check(call(lock) == "null", "AcquireLock with two references answered " + lock.text)
    lock = open_member(chrome, "lock-stresser", "AcquireLock")
    fill(chrome, lock, [("/mode", "x"), ("/holdDurationMillis", "soon"), ("/iters", "1"),
                        ("/durationBetweenItersMillis", "0")])
    answer = call(lock)
    check("strata.wire.InvalidValue" in answer and "at /args/holdDurationMillis" in answer, "the fault read " + answer)

    # A task followed to its end, in the version that sees the member, which an older one does not.
    trace = open_member(chrome, "debug-manager", "traceOperation")
    fill(chrome, trace, [("/mo", ['{"_type":"tarn.DebugManager","id":"debug-manager"}']),
                         ("/method", "tarn.DebugManager.markLogs"), ("/args", SET), ("/args", ADD),
                         ("/args/0", '{"_type":"string","value":"traced from the console"}')])
    trace.find_element(By.CSS_SELECTOR, "button.call").click()
    ended = until("the trace's end", lambda: trace.find_element(By.CSS_SELECTOR, ".result").get_attribute("data-ended"))
    check(ended == "success", f"the trace ended as {ended}: {trace.text}")
    check(any("log mark: traced from the console" in line for line in server.rest), "the traced call never ran")
    choose_version(chrome, "tarn.version.version8")
    open_member(chrome, "debug-manager", "shutdown")
    check(not chrome.find_elements(By.CSS_SELECTOR, 'details[data-member="traceOperation"]'),
          "tarn.version.version8 offers traceOperation")
    choose_version(chrome, "tarn.version.dev")
    open_member(chrome, "fault-injection-manager", "addFault")


def check_console(program, chromium, driver, screenshot, check):
    server, url, token = start(program)
    chrome = None
    try:
        calls = Connection(url)
        page = calls.http
        page.request("GET", calls.path + "/console")
        answer = page.getresponse()
        answer.read()
        policy = answer.getheader("Content-Security-Policy", "")
        check(answer.status == 200 and "frame-ancestors 'none'" in policy and "default-src 'none'" in policy
              and "connect-src 'self'" in policy and answer.getheader("X-Content-Type-Options") == "nosniff",
              f"the console was sent as {answer.status} with {answer.getheaders()}")

        chrome = browser(chromium, driver)
        chrome.get(url + "/console")
        browse(chrome, token, server, check)
        for i in range(40):
            calls.call("dev", mark(f"busy-{i}"), token)
        # Two readings apart make the first point; calls between them make it rise.
        until("a reading", lambda: "readings" in chrome.find_element("id", "figures-status").text)
        for i in range(40):
            calls.call("dev", mark(f"busier-{i}"), token)
        rate = until("calls per second", lambda: float(chrome.find_element("id", "rate-now").text or 0))
        check(rate > 0, f"calls per second read {rate}")
        points = chrome.find_element("css selector", "#rate polyline").get_attribute("points")
        check(len(points.split()) >= 1, f"the rate is drawn as {points!r}")
        chrome.execute_script("window.scrollTo(0, 0)")
        chrome.save_screenshot(screenshot)
        # Answers of 4xx and 5xx are the console's to show (the objects before the token, a fault).
        errors = [e for e in chrome.get_log("browser") if e["level"] == "SEVERE" and e["source"] != "network"]
        check(not errors, f"the console's errors: {errors}")

        elsewhere = foreign_origin(url, token)
        chrome.get(f"http://127.0.0.1:{elsewhere.server_port}/")
        outcome = until("the foreign page's outcome", lambda: chrome.find_element("id", "out").text != "reading" and
                        chrome.find_element("id", "out").text)
        check(outcome.startswith("refused") and "call refused" in outcome,
              f"a page of another origin read the metrics or called: {outcome}")
        elsewhere.shutdown()
    finally:
        if chrome:
            chrome.quit()
        transcript = stop(server)
    check("foreign" not in transcript, "a page of another origin made a call: " + transcript)


def main():
    program, chromium, driver, screenshot = sys.argv[1:5]
    return run_checks([chromium, driver], lambda check: check_console(program, chromium, driver, screenshot, check))


if __name__ == "__main__":
    sys.exit(main())
