"""The documentation site as a reader sees it: the built site (build/site, from `mkdocs build`)
served on the loopback interface and opened in headless Chromium, driven through the DevTools
protocol over a pipe (the standard library is enough).

A class page must show its formula as typeset mathematics, search must find a class by its name,
and nothing may be fetched from anywhere but the site itself: the site works offline.
Screenshots go to build/artefacts/. Skipped when Chromium or the built site is missing, unless
QUERNEL_REQUIRE_DOCS_SITE=1 (as in CI), which turns that into a failure.
"""

import base64
import fcntl
import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parent.parent
SITE = Path(os.environ.get("QUERNEL_DOCS_SITE", TOP / "build" / "site"))
ARTEFACTS = TOP / "build" / "artefacts"
REQUIRED = os.environ.get("QUERNEL_REQUIRE_DOCS_SITE") == "1"
TIMEOUT = 60.0


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def missing():
    if chromium() is None:
        return "Chromium is not installed (apt-get install chromium)"
    if not (SITE / "index.html").exists():
        return f"no built site in {SITE} (mkdocs build; see the README)"
    return None


def setup_module():
    reason = missing()
    if reason:
        if REQUIRED:
            pytest.fail(reason + ", and QUERNEL_REQUIRE_DOCS_SITE=1")
        pytest.skip(reason)


def _above_nine(fd):
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD, 10)
    os.close(fd)
    return moved


class Browser:
    """Headless Chromium and one page, spoken to in the DevTools protocol over a pipe: JSON
    messages, each ended by a NUL byte, Chromium reading on its descriptor 3 and writing on 4."""

    def __init__(self, profile):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The child's ends are moved above 9 first, so that putting them on 3 and 4 cannot
        # overwrite one with the other.
        to_browser_r, from_browser_w = (_above_nine(to_browser_r), _above_nine(from_browser_w))
        flags = [
            "--headless", "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu",
            "--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update",
            "--disable-extensions", "--hide-scrollbars", "--window-size=1280,900",
            f"--user-data-dir={profile}",
        ]
        # bash puts the two pipe ends on descriptors 3 and 4, then becomes Chromium. Variables
        # of a sanitizer run (LD_PRELOAD of its runtime) stay out of the browser.
        env = {k: v for k, v in os.environ.items()
               if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}
        self._log = open(Path(profile) / "chromium.log", "wb")
        self._process = subprocess.Popen(
            ["bash", "-c",
             f'exec "$0" "$@" 3<&{to_browser_r} 4>&{from_browser_w} '
             f'{to_browser_r}<&- {from_browser_w}>&-',
             chromium(), *flags],
            pass_fds=(to_browser_r, from_browser_w), stdin=subprocess.DEVNULL,
            stdout=self._log, stderr=self._log, env=env)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next_id = 0
        self._replies = {}
        self.events = []
        self._lock = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self._session = self.call("Target.attachToTarget", targetId=target,
                                  flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Network"):
            self.page(f"{domain}.enable")

    def _read(self):
        buffer = b""
        while True:
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                break
            buffer += chunk
            *messages, buffer = buffer.split(b"\0")
            with self._lock:
                for raw in messages:
                    message = json.loads(raw)
                    if "id" in message:
                        self._replies[message["id"]] = message
                    else:
                        self.events.append(message)
                self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    def call(self, method, session=None, **params):
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        with self._lock:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                assert left > 0 and self._process.poll() is None, f"no answer to {method}"
                self._lock.wait(left)
            reply = self._replies.pop(ident)
        assert "error" not in reply, (method, reply["error"])
        return reply["result"]

    def page(self, method, **params):
        return self.call(method, session=self._session, **params)

    def evaluate(self, expression):
        result = self.page("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        assert "exceptionDetails" not in result, result["exceptionDetails"]
        return result["result"].get("value")

    def wait_for(self, expression, what):
        """Polls a JavaScript expression until it is truthy; returns its value."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}")

    def open(self, url):
        self.page("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete' && location.href", f"{url} to load")

    def type(self, text):
        """Types text into the focused element, key by key, as a person would."""
        for char in text:
            self.page("Input.dispatchKeyEvent", type="keyDown", text=char, key=char)
            self.page("Input.dispatchKeyEvent", type="keyUp", key=char)

    def screenshot(self, name):
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        data = self.page("Page.captureScreenshot", format="png")["data"]
        path = ARTEFACTS / name
        path.write_bytes(base64.b64decode(data))
        return path

    def close(self):
        try:
            self.call("Browser.close")
        except AssertionError:
            pass
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        os.close(self._to_browser)
        self._log.close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def site():
    """The built site on a free loopback port; yields its address."""
    handler = functools.partial(_QuietHandler, directory=str(SITE))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


@pytest.fixture(scope="module")
def browser():
    profile = tempfile.mkdtemp(prefix="quernel-chromium-")
    browser = Browser(profile)
    yield browser
    browser.close()
    shutil.rmtree(profile, ignore_errors=True)


def requests_and_failures(browser):
    sent = [e["params"]["request"]["url"] for e in browser.events
            if e.get("method") == "Network.requestWillBeSent"]
    failed = [e["params"] for e in browser.events if e.get("method") == "Network.loadingFailed"]
    errors = [e["params"] for e in browser.events if e.get("method") == "Runtime.exceptionThrown"]
    return sent, failed, errors


def test_a_class_page_shows_its_formula_typeset(site, browser):
    browser.open(f"{site}/classes/simple_moving_average/")
    assert browser.evaluate("document.querySelector('article h1').firstChild.textContent") \
        == "SimpleMovingAverage"
    # MathJax has typeset every formula of the page: no TeX source is left, none failed.
    typeset = browser.wait_for(
        "window.MathJax && MathJax.startup && MathJax.startup.promise.then(() => {"
        "  const boxes = [...document.querySelectorAll('.arithmatex')];"
        "  return boxes.length > 0 && boxes.every(b => b.querySelector('mjx-container'))"
        "    && boxes.map(b => b.querySelector('mjx-container').getAttribute('display')"
        "                      + ':' + b.querySelectorAll('mjx-mfrac, mjx-munderover').length);"
        "})",
        "the formulas to be typeset")
    assert any(box.startswith("true:") and int(box.split(":")[1]) > 0 for box in typeset), typeset
    assert browser.evaluate("document.querySelectorAll('mjx-merror, .MathJax_Error').length") == 0
    assert "\\frac" not in browser.evaluate("document.querySelector('article').innerText")
    # The formula's box is laid out with a height, not collapsed to nothing.
    height = browser.evaluate(
        "document.querySelector('mjx-container[display=true]').getBoundingClientRect().height")
    assert height > 20, height
    browser.evaluate("document.querySelector('.arithmatex').scrollIntoView({block: 'center'})")
    browser.screenshot("docs-simple-moving-average.png")


def test_search_finds_a_class_by_name(site, browser):
    browser.open(f"{site}/")
    browser.evaluate("document.querySelector('label[for=__search]').click()")
    browser.evaluate("document.querySelector('input.md-search__input').focus()")
    browser.type("RelativeStrengthIndex")
    results = browser.wait_for(
        "[...document.querySelectorAll('.md-search-result__item > a')]"
        ".map(a => new URL(a.href).pathname)",
        "search results")
    assert results[0] == "/classes/relative_strength_index/", results
    browser.screenshot("docs-search.png")


def test_nothing_is_fetched_from_elsewhere(site, browser):
    """Runs after the pages above: every request they made went to the site itself."""
    sent, failed, errors = requests_and_failures(browser)
    assert sent, "no request was seen"
    elsewhere = [url for url in sent
                 if not url.startswith(site + "/") and not url.startswith(("data:", "blob:"))
                 and url != "about:blank"]
    assert not elsewhere, elsewhere
    assert not failed, failed
    assert not errors, errors
