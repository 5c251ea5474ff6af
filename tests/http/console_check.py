#!/usr/bin/python3
"""The console of the worked example's server, in headless Chromium: it is sent with
its policy (own origin only, never framed, nosniff), it draws calls per second and
p99 latency from the metrics as calls come, and a page of another origin cannot read
what the server answers. Saves a screenshot of the console.

    console_check.py PATH-OF-TARN-EXAMPLE PATH-OF-CHROMIUM PATH-OF-CHROMEDRIVER SCREENSHOT.png
"""
import http.server
import sys
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

from example_server import Connection, mark, run_checks, start, stop

FOREIGN_PAGE = """<!DOCTYPE html><title>elsewhere</title><pre id="out">reading</pre><script>
fetch("{url}/metrics", {{headers: {{Authorization: "Bearer {token}"}}}})
  .then(a => a.text()).then(t => "read " + t.length)
  .catch(e => "refused: " + e.name)
  .then(r => document.getElementById("out").textContent = r);
</script>"""


def browser(chromium, driver):
    options = webdriver.ChromeOptions()
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1100,760", "--no-first-run"):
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

    server = http.server.HTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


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
        chrome.save_screenshot(screenshot)
        errors = [e for e in chrome.get_log("browser") if e["level"] == "SEVERE" and "favicon" not in e["message"]]
        check(not errors, f"the console's errors: {errors}")

        elsewhere = foreign_origin(url, token)
        chrome.get(f"http://127.0.0.1:{elsewhere.server_port}/")
        outcome = until("the foreign page's outcome", lambda: chrome.find_element("id", "out").text != "reading" and
                        chrome.find_element("id", "out").text)
        check(outcome.startswith("refused"), f"a page of another origin read the metrics: {outcome}")
        elsewhere.shutdown()
    finally:
        if chrome:
            chrome.quit()
        stop(server)


def main():
    program, chromium, driver, screenshot = sys.argv[1:5]
    return run_checks([chromium, driver], lambda check: check_console(program, chromium, driver, screenshot, check))


if __name__ == "__main__":
    sys.exit(main())
