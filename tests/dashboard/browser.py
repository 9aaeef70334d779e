"""The dashboard's page in a real browser: Debian's headless Chromium driven
by chromium-driver through python3-selenium, against a dashboard whose line
is fed on its standard input (production_line_harness.cpp) or read from a store.
Shared by browser_test.py, the store's browser test and
scripts/retake-dashboard-picture."""

import os
import shutil
import subprocess
import time

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def missing():
    """Why the browser cannot run here, or None."""
    for path in (CHROMIUM, DRIVER):
        if not os.path.exists(path):
            return f"{path} is not installed (packages chromium, chromium-driver)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    return None


def open_browser(width=1280, height=900):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              f"--window-size={width},{height}", "--force-device-scale-factor=1",
              "--lang=en-US"):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def wait_for(what, check, timeout=10.0):
    """check() until it returns something true, or fail naming `what`."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = check()
            if last:
                return last
        except Exception as e:  # the page may be between two renderings
            last = e
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class Harness:
    """production_line_harness on a free port; line() sends one command."""

    def __init__(self, program, port=0):
        self.process = subprocess.Popen([program, str(port)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().split()
        assert first and first[0] == "port", first
        self.port = int(first[1])
        self.url = f"http://127.0.0.1:{self.port}/"

    def send(self, *lines):
        for line in lines:
            self.process.stdin.write(line + "\n")
        self.process.stdin.write("commit\n")
        self.process.stdin.flush()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def tile(station, port, state, percent=0, cause="", execute="", serial="-", age_ms=0):
    fields = ["tile", station, port, state, str(percent), cause, execute, str(serial), str(age_ms)]
    return "\t".join(f.replace("\\", "\\\\").replace("\t", "\\t") for f in fields)


def demo_production_line():
    """A line of 4 stations, 2 ports each, in the middle of a shift."""
    lines = []
    states = [("flashing", 63, "", "APP-2.1", 10431), ("ok", 0, "", "APP-2.1", 10429),
              ("failed", 0, "the device refused block 37 (bytes 9472 to 9727)", "APP-2.1", 10430),
              ("waiting", 0, "", "", "-"), ("flashing", 18, "", "APP-2.1", 10432),
              ("ok", 0, "", "APP-2.1", 10428), ("waiting", 0, "", "", "-"),
              ("failed", 0, "the device stopped answering during the update", "APP-2.0", 10427)]
    for i, (state, percent, cause, execute, serial) in enumerate(states):
        station = f"line1-st{i // 2 + 1}"
        port = f"ttyUSB{i % 2}"
        age = 14_000 if i == 6 else 300
        lines.append(tile(station, port, state, percent, cause, execute, serial, age))
    lines.append("totals\t412\t19\t418\t401\t58.4")
    for ago, (ok, failed) in enumerate([(21, 1), (57, 3), (61, 2), (55, 6), (60, 1), (58, 2),
                                        (49, 1), (59, 3)]):
        lines.append(f"hour\t{ago}\t{ok}\t{failed}")
    lines += ["cause\twrite, exit 7\t8", "cause\ttimeout, exit 8\t6",
              "cause\tconnect, exit 5\t3", "cause\tdevice, exit 9\t2"]
    lines.append("history\t10427\tline1-st4\tttyUSB1\ttimeout\t8\tthe device stopped answering "
                 "during the update\tAPP-2.0\t3")
    return lines
