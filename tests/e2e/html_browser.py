#!/usr/bin/env python3
"""Drives headless Chromium over its debugging pipe (no network, no port) for the web page tests.

  html_browser.py follow PAGE      opens PAGE, clicks the first identifier link, checks that it
                                   lands on that identifier's entry, clicks the entry's first line
                                   number and checks that it lands on that line; prints what it did
  html_browser.py time PAGE...     prints the seconds each page takes to load and lay out

Exit status 0 when all checks hold, 1 when one fails, 77 when no browser is installed.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    def __init__(self, path):
        self.profile = tempfile.mkdtemp(prefix="tz-olm-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [path, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def wire():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=wire,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.pending = b""
        self.events = []
        self.session = None

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def read_message(self, deadline):
        while b"\0" not in self.pending:
            if time.time() > deadline:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise EOFError("the browser ended")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=True, timeout=120):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            reply = self.read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, timeout=120):
        deadline = time.time() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[i]
                    return event
            self.events.append(self.read_message(deadline))

    def open_page(self):
        targets = self.send("Target.getTargets", session=False)["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.send("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True},
                                 session=False)["sessionId"]
        self.send("Page.enable")

    def navigate(self, url):
        self.events.clear()
        self.send("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")

    def eval(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError(expression + ": " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")


def file_url(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path))


# Where the page stands after a click: the address, the element the fragment names, whether it
# is scrolled into view, and its text.
WHERE = """(() => { const t = document.querySelector(':target');
  return {url: location.href, id: t ? t.id : null, text: t ? t.textContent : '',
          top: t ? t.getBoundingClientRect().top : null, height: innerHeight}; })()"""


def click(browser, selector, index):
    """Clicks the element the selector finds at index (the last one for -1, or the last there
    is when there are fewer), as a user would; gives its href."""
    href = browser.eval("(() => { const all = document.querySelectorAll(%s); if (!all.length) return null;"
                        " const a = all[%d < 0 || %d >= all.length ? all.length - 1 : %d];"
                        " a.scrollIntoView({block: 'center'}); const r = a.getBoundingClientRect();"
                        " return [a.getAttribute('href'), r.left + 2, r.top + 2]; })()"
                        % (json.dumps(selector), index, index, index))
    if href is None:
        raise AssertionError("no element for " + selector)
    attr, x, y = href
    browser.events.clear()
    for kind in ("mousePressed", "mouseReleased"):
        browser.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})
    # A link to another file loads it; one within the file only scrolls.
    deadline = time.time() + 60
    while time.time() < deadline:
        state = browser.eval("document.readyState")
        where = browser.eval(WHERE)
        if state == "complete" and where["id"]:
            return attr, where
        time.sleep(0.1)
    raise AssertionError("the click on " + selector + " landed nowhere")


def same_file(href, url, page):
    """True when the address landed on is the file the link names (the page itself for none)."""
    target = href.split("#", 1)[0]
    landed = urllib.parse.unquote(url.split("#", 1)[0])
    if not target:
        return True
    return landed.endswith("/" + urllib.parse.unquote(target).split("/")[-1])


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    return cond


def follow(browser, page):
    browser.navigate(file_url(page))
    good = True
    # An identifier of the program text some way down, linked to its entry.
    href, where = click(browser, "pre a[href*='#I.']", 60)
    name = href.split("#I.", 1)[1]
    good &= check(where["id"] == "I." + name, "identifier link %s lands on entry %s" % (href, where["id"]))
    good &= check(same_file(href, where["url"], page), "in the file it names: " + where["url"])
    good &= check(-2 <= where["top"] < where["height"], "the entry is in view (top %s)" % where["top"])
    # The entry's last line number, linked back to its line: further down, or in another part.
    number, where = click(browser, ":target a[href*='#L']", -1)
    line = number.split("#L", 1)[1]
    good &= check(where["id"] == "L" + line, "line number link %s lands on line %s" % (number, where["id"]))
    good &= check(same_file(number, where["url"], page), "in the file it names: " + where["url"])
    good &= check(where["text"].split()[0] == line, "the line shown begins with its number: %r" % where["text"][:40])
    good &= check(-2 <= where["top"] < where["height"], "the line is in view (top %s)" % where["top"])
    return good


def time_pages(browser, pages):
    for page in pages:
        start = time.time()
        browser.navigate(file_url(page))
        # Layout done: one animation frame after the load.
        browser.eval("new Promise(r => requestAnimationFrame(() => r(document.body.offsetHeight)))")
        print("%.2f %s" % (time.time() - start, page))
    return True


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("follow", "time"):
        print(__doc__)
        return 2
    path = find_browser()
    if path is None:
        print("SKIP: no chromium installed (apt-get install chromium)")
        return 77
    browser = Browser(path)
    try:
        browser.open_page()
        if sys.argv[1] == "follow":
            ok = follow(browser, sys.argv[2])
        else:
            ok = time_pages(browser, sys.argv[2:])
    finally:
        browser.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
