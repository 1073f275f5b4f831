"""Debian's Chromium in headless mode, driven through chromedriver's WebDriver HTTP interface with
nothing beyond the standard library: open a file, run a script in the page, take a screenshot,
read the console and every request the page made."""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request
import zlib


def chromium_paths():
    """(chromium, chromedriver) or None when either is missing."""
    browser = shutil.which("chromium") or "/usr/bin/chromium"
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if os.path.exists(browser) and os.path.exists(driver):
        return browser, driver
    return None


def _free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Browser:
    def __init__(self, width=1200, height=900):
        paths = chromium_paths()
        if paths is None:
            raise RuntimeError("chromium or chromedriver is not installed")
        browser, driver = paths
        self.profile = tempfile.mkdtemp(prefix="meshreg-chromium-")
        self.port = _free_port()
        self.driver = subprocess.Popen(
            [driver, "--port=%d" % self.port],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        arguments = [
            "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
            "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height),
        ]
        # The sandbox cannot start as root; only then is it turned off.
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")
        capabilities = {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": browser, "args": arguments},
            "goog:loggingPrefs": {"browser": "ALL", "performance": "ALL"},
        }
        deadline = time.time() + 30
        while True:
            try:
                reply = self._call("POST", "/session",
                                   {"capabilities": {"alwaysMatch": capabilities}})
                break
            except OSError:
                if time.time() > deadline:
                    self.close()
                    raise
                time.sleep(0.1)
        self.session = reply["sessionId"]

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=120) as response:
            return json.loads(response.read().decode())["value"]

    def _session_call(self, method, path, body=None):
        return self._call(method, "/session/%s%s" % (self.session, path), body)

    def open(self, path):
        self._session_call("POST", "/url", {"url": "file://" + os.path.abspath(path)})

    def run(self, script, *arguments):
        """Runs `script` (a function body) in the page and returns its value."""
        return self._session_call("POST", "/execute/sync", {"script": script, "args": list(arguments)})

    def wait_for(self, expression, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.run("return !!(%s);" % expression):
                return
            time.sleep(0.05)
        raise TimeoutError("the page never reached: " + expression)

    def screenshot(self):
        """The page as (width, height, rows of RGB tuples)."""
        return decode_png(base64.b64decode(self._session_call("GET", "/screenshot")))

    def console(self):
        """The console's entries since the last call: [{'level', 'message'}]."""
        return self._session_call("POST", "/se/log", {"type": "browser"})

    def requests(self, page):
        """Every URL that the document at `page` (a path) asked for, the page itself included.
        (The browser's own pages, such as its start page, ask for theirs; they are left out.)"""
        document = "file://" + os.path.abspath(page)
        urls = []
        for entry in self._session_call("POST", "/se/log", {"type": "performance"}):
            message = json.loads(entry["message"])["message"]
            if message.get("method") != "Network.requestWillBeSent":
                continue
            params = message["params"]
            if params.get("documentURL") == document or params["request"]["url"] == document:
                urls.append(params["request"]["url"])
        return urls

    def close(self):
        try:
            if getattr(self, "session", None):
                self._session_call("DELETE", "")
        except OSError:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def decode_png(data):
    """8-bit RGB or RGBA PNG (what Chromium's screenshots are) as (width, height, rows of RGB)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    position, chunks = 8, {}
    idat = b""
    while position < len(data):
        length = int.from_bytes(data[position:position + 4], "big")
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
        position += 12 + length
    header = chunks[b"IHDR"]
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour = header[8], header[9]
    assert depth == 8 and colour in (2, 6), "only 8-bit RGB(A) PNG"
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows
