#!/usr/bin/env python3
"""Drives headless Chromium over its debugging pipe (no network, no port) for the web page tests.

  html_browser.py follow PAGE      opens PAGE, clicks the first identifier link, checks that it
                                   lands on that identifier's entry, clicks the entry's first line
                                   number and checks that it lands on that line; prints what it did
  html_browser.py time PAGE...     prints the seconds each page takes to load and lay out
  html_browser.py styles PAGE      checks the page as styled in the light and the dark scheme, on
                                   a phone's width and printed: the colours each kind of text
                                   gets (computed), the listing scrolling sideways in itself, the
                                   navigation hidden in print and one sheet for each listing page,
                                   the headings, and the line numbers as links to their lines

Exit status 0 when all checks hold, 1 when one fails, 77 when no browser is installed.
"""

import base64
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
        try:
            state = browser.eval("document.readyState")
            where = browser.eval(WHERE)
        except RuntimeError as e:
            # Asked while the click's file replaces the one before it: asked again.
            if "navigated or closed" not in str(e) and "context" not in str(e):
                raise
            state, where = None, None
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


def parse_rgb(text):
    """The red, green, blue and alpha of a computed colour "rgb(r, g, b)" or "rgba(r, g, b, a)"."""
    inner = text[text.index("(") + 1:text.rindex(")")]
    parts = [float(p) for p in inner.replace("/", ",").replace(",", " ").split()]
    return parts[:3], parts[3] if len(parts) > 3 else 1.0


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


# The computed style of the page: the body's colours, each kind of text's colour and style (the
# first element of its class), the page header's and the navigation's display and break.
STYLE = """(() => {
  const cs = e => e ? getComputedStyle(e) : null;
  const kinds = {};
  for (const k of ['c', 'd', 's', 'n']) {
    const e = document.querySelector('main span.' + k);
    kinds[k] = e ? {color: cs(e).color, style: cs(e).fontStyle, text: e.textContent} : null;
  }
  const hd = document.querySelector('main .hd'), nav = document.querySelector('nav');
  const body = cs(document.body), main = document.querySelector('main');
  return {background: body.backgroundColor, color: body.color, kinds: kinds,
          adjust: body.getPropertyValue('print-color-adjust') ||
                  body.getPropertyValue('-webkit-print-color-adjust'),
          hdBreak: hd ? cs(hd).breakBefore : null, hdTag: hd ? hd.tagName : null,
          navDisplay: nav ? cs(nav).display : null,
          pageWidth: document.documentElement.scrollWidth, viewWidth: innerWidth,
          mainScroll: main.scrollWidth, mainWidth: main.clientWidth,
          widest: Math.max(...[...main.querySelectorAll('pre, .hd, h2')].map(e => e.scrollWidth)),
          headers: document.querySelectorAll('main .hd').length,
          h1: document.querySelectorAll('h1').length,
          h2: [...document.querySelectorAll('h2')].map(h => h.textContent)}; })()"""

# Every line number link: its text, its href and the id of the line around it.
LINE_LINKS = """[...document.querySelectorAll('a.ln')].map(a =>
  [a.textContent, a.getAttribute('href'), a.closest('[id]') ? a.closest('[id]').id : null])"""


def media(browser, scheme, kind=""):
    browser.send("Emulation.setEmulatedMedia",
                 {"media": kind, "features": [{"name": "prefers-color-scheme", "value": scheme}]})
    return browser.eval(STYLE)


def styles(browser, page):
    good = True
    browser.send("Emulation.setDeviceMetricsOverride",
                 {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
    browser.navigate(file_url(page))
    seen = {}
    for scheme in ("light", "dark"):
        st = media(browser, scheme)
        seen[scheme] = st
        back, alpha = parse_rgb(st["background"])
        good &= check(alpha == 1, "%s: the page has a background of its own (%s)" % (scheme, st["background"]))
        dark = luminance(back) < 0.1
        good &= check(dark == (scheme == "dark"), "%s: the background is %s (%s)" % (scheme, scheme, st["background"]))
        good &= check(contrast(parse_rgb(st["color"])[0], back) >= 7, "%s: the text reads (%s on %s)" % (scheme, st["color"], st["background"]))
        colours = set()
        for k, v in st["kinds"].items():
            if not check(v is not None, "%s: the page has text of kind %s" % (scheme, k)):
                good = False
                continue
            colour = parse_rgb(v["color"])[0]
            colours.add(tuple(colour))
            good &= check(v["color"] != st["color"], "%s: kind %s (%r) has a colour of its own: %s" % (scheme, k, v["text"][:20], v["color"]))
            good &= check(contrast(colour, back) >= 4.5, "%s: kind %s reads on the background (contrast %.1f)" % (scheme, k, contrast(colour, back)))
        good &= check(len(colours) == 4, "%s: the four kinds have four colours" % scheme)
        good &= check(st["kinds"]["c"] is not None and st["kinds"]["c"]["style"] == "italic", "%s: comments are italic" % scheme)
    good &= check(all(seen["light"]["kinds"][k]["color"] != seen["dark"]["kinds"][k]["color"] for k in "cdsn"),
                  "each kind's colour changes with the scheme")
    st = seen["light"]
    good &= check(st["viewWidth"] == 390, "the page is laid out for the phone's width (%s)" % st["viewWidth"])
    good &= check(st["pageWidth"] <= st["viewWidth"], "the page does not scroll sideways (%s wide)" % st["pageWidth"])
    if st["widest"] > st["mainWidth"]:
        good &= check(st["mainScroll"] >= st["widest"], "the listing scrolls sideways in itself (%s wide in %s)" % (st["mainScroll"], st["mainWidth"]))
    else:
        print("ok   the listing fits the width (%s in %s)" % (st["widest"], st["mainWidth"]))
    good &= check(st["h1"] == 1, "one h1 (%s)" % st["h1"])
    good &= check(st["hdTag"] == "DIV" and st["headers"] > 1, "the %s page headers are no headings" % st["headers"])
    good &= check(len(st["h2"]) >= 1, "the files are headings: %s" % st["h2"])
    # Printed, also by a reader who prefers the dark scheme: the light colours, the kinds kept.
    pr = media(browser, "dark", "print")
    back = parse_rgb(pr["background"])[0]
    good &= check(luminance(back) > 0.9, "print: a white sheet (%s)" % pr["background"])
    good &= check(pr["navDisplay"] == "none", "print: the navigation is hidden (%s)" % pr["navDisplay"])
    good &= check(pr["adjust"] == "exact", "print: the colours are kept (%s)" % pr["adjust"])
    good &= check(pr["hdBreak"] == "page", "print: each page header begins a sheet (%s)" % pr["hdBreak"])
    for k in "cdsn":
        good &= check(pr["kinds"][k]["color"] == seen["light"]["kinds"][k]["color"], "print: kind %s in its light colour" % k)
    browser.send("Emulation.clearDeviceMetricsOverride")
    pdf = browser.send("Page.printToPDF", {"printBackground": True, "preferCSSPageSize": True})["data"]
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(base64.b64decode(pdf))
        f.flush()
        info = subprocess.run(["pdfinfo", f.name], capture_output=True, text=True).stdout
    sheets = int(next(l.split()[1] for l in info.splitlines() if l.startswith("Pages:")))
    good &= check(sheets == pr["headers"], "print: %d sheets for %d listing pages" % (sheets, pr["headers"]))
    media(browser, "light")
    links = browser.eval(LINE_LINKS)
    good &= check(len(links) > 0 and all(h == "#L" + t and i == "L" + t for t, h, i in links),
                  "each of the %d line numbers links to its own line" % len(links))
    # A click on one, some way down, lands there and says so in the address (a permalink).
    href, where = click(browser, "a.ln", len(links) // 2)
    good &= check(where["id"] == "L" + href[2:] and where["url"].endswith(href),
                  "the line number %s lands on its line, the address %s" % (href, where["url"]))
    return good


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("follow", "time", "styles"):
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
        elif sys.argv[1] == "styles":
            ok = styles(browser, sys.argv[2])
        else:
            ok = time_pages(browser, sys.argv[2:])
    finally:
        browser.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
