#!/usr/bin/env python3
"""brevant-cli dashboard against a real store, in headless Chromium: SQLite
(a file) and PostgreSQL (the throwaway cluster of tests/records/with-postgres,
never the system's). A station's writes into the store (its ports' live
state, an attempt) reach the open page without a reload; a heartbeat alone
changes nothing on the page; a second dashboard on the same address is
refused with its message and exit 2; the search finds the unit. Exit 77
(skipped) when the browser is not installed.
   store_browser_test.py BREVANT_CLI"""

import os
import sqlite3
import subprocess
import sys
import tempfile
import time

import browser


class SqliteProductionLine:
    def __init__(self, folder):
        self.path = os.path.join(folder, "line.db")
        self.url = "sqlite:" + self.path

    @staticmethod
    def bytes(value):
        return value

    def run(self, sql, *values):
        with sqlite3.connect(self.path) as db:
            db.execute(sql.replace("$", "?"), values)


class PostgresProductionLine:
    def __init__(self):
        name = f"dash{os.getpid()}"
        subprocess.run(["psql", "-q", "-c", f"CREATE DATABASE {name}"], check=True,
                       stdout=subprocess.DEVNULL)
        self.name = name
        self.url = f"postgresql://{os.environ['PGUSER']}@localhost:{os.environ['PGPORT']}/{name}"

    @staticmethod
    def bytes(value):
        return "\\x" + value.hex()  # bytea's text form

    def run(self, sql, *values):
        # psql's variables bind the values as literals (:'v1'), never spliced.
        args = ["psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", self.name]
        for i, v in enumerate(values, 1):
            if v is not None:
                args += ["-v", f"v{i}={v}"]
        for i in range(len(values), 0, -1):
            sql = sql.replace(f"${i}", "NULL" if values[i - 1] is None else f":'v{i}'")
        subprocess.run(args, input=sql + ";\n", text=True, check=True, stdout=subprocess.DEVNULL)


PORT_STATE = ("INSERT INTO port_state (station, port, state, percent, cause, execute_text, "
              "serial, updated_ms, changed_ms) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
              "ON CONFLICT (station, port) DO UPDATE SET state = excluded.state, "
              "percent = excluded.percent, cause = excluded.cause, "
              "execute_text = excluded.execute_text, serial = excluded.serial, "
              "updated_ms = excluded.updated_ms, changed_ms = excluded.changed_ms")
ATTEMPT = ("INSERT INTO attempts (record_id, station, port, stable_name, lot, operator, "
           "execute_text, file, file_sha256, size, checksum, serial, result, exit_code, message, "
           "started_ms, ended_ms, attempt, tool_version) VALUES ($1, $2, $3, '', 'L1', 'op', "
           "$4, '/fw/app.hex', 'ab', 4096, 0, $5, $6, $7, $8, $9, $9, 1, 'test')")


def now_ms():
    return int(time.time() * 1000)


def port_state(line, station, port, state, percent=0, cause="", serial=10, changed=None):
    t = now_ms()
    line.run(PORT_STATE, station, port, state, percent, cause, line.bytes(b"APP-2.1"), serial, t,
             t if changed is None else changed)
    return t


def check(cli, line, driver):
    subprocess.run([cli, "records", "init", line.url], check=True, stdout=subprocess.DEVNULL)
    changed = port_state(line, "st-1", "ttyUSB0", "waiting", serial=None)
    dashboard = subprocess.Popen([cli, "dashboard", "--records", line.url, "--listen",
                                  "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
    try:
        first = dashboard.stdout.readline()
        assert first.startswith("Serving the line on http://127.0.0.1:"), first
        url = first.split()[-3]
        port = url.rstrip("/").rsplit(":", 1)[1]

        # The same address again: refused, with its cause.
        second = subprocess.run([cli, "dashboard", "--records", line.url, "--listen",
                                 f"127.0.0.1:{port}"], capture_output=True, text=True, timeout=20)
        assert second.returncode == 2, second
        assert (f"cannot listen on 127.0.0.1:{port}: the address is already in use"
                in second.stderr), second.stderr

        driver.get(url)
        browser.wait_for("the live stream", lambda: driver.find_element("id", "live").text == "live")
        browser.wait_for("the waiting tile", lambda: "waiting" in driver.find_element("id", "tiles").text)
        driver.execute_script("window.sameDocument = 7")
        # The tiles may be the page's own before the stream's first line
        # (which every new stream gets at once): that line is the count's
        # start.
        updates = int(browser.wait_for(
            "the stream's first line",
            lambda: driver.execute_script("return document.body.dataset.updates")))

        # A heartbeat alone: no event reaches the page.
        port_state(line, "st-1", "ttyUSB0", "waiting", serial=None, changed=changed)
        time.sleep(1.5)
        assert int(driver.execute_script("return document.body.dataset.updates")) == updates

        # The station's board: progress, then a failure and its attempt.
        port_state(line, "st-1", "ttyUSB0", "flashing", percent=40, serial=10)
        browser.wait_for("flashing 40 %",
                         lambda: "flashing 40 %" in driver.find_element("id", "tiles").text)
        t = port_state(line, "st-1", "ttyUSB0", "failed", cause="the device refused block 3",
                       serial=10)
        line.run(ATTEMPT, "r1", "st-1", "ttyUSB0", line.bytes(b"APP-2.1"), 10, "write", 7,
                 "the device refused block 3", t)
        browser.wait_for("the red tile",
                         lambda: driver.find_elements("css selector", "#tiles .tile.failed"))
        browser.wait_for("the failure in the totals",
                         lambda: driver.find_element("id", "t-failed").text == "1")
        assert "write, exit 7" in driver.find_element("id", "causes").text

        # A second station's ok board: a row each, drawn from the stream.
        t = port_state(line, "st-2", "ttyACM0", "ok", serial=11)
        line.run(ATTEMPT, "r2", "st-2", "ttyACM0", line.bytes(b"APP-2.1"), 11, "ok", 0, "", t)

        def station_rows():
            return [[c.text for c in r.find_elements("css selector", "td")]
                    for r in driver.find_elements("css selector", "#stations tbody tr")]
        rows = browser.wait_for("a row per station", lambda: len(station_rows()) == 2 and station_rows())
        assert ["st-1", "0", "1", "1", "0.0 %"] in rows, rows
        assert ["st-2", "1", "0", "1", "100.0 %"] in rows, rows

        # The first station ends: its tile says when, not "not seen".
        stopped = port_state(line, "st-1", "ttyUSB0", "stopped", serial=None)
        hhmm = time.strftime("%H:%M", time.gmtime(stopped / 1000))
        browser.wait_for("the stopped tile",
                         lambda: f"stopped at {hhmm}" in driver.find_element("id", "tiles").text)
        assert "not seen" not in driver.find_element("id", "tiles").text
        assert driver.execute_script("return window.sameDocument") == 7

        driver.get(url + "unit?serial=10")
        assert "the device refused block 3" in driver.find_element("id", "unit").text
    finally:
        dashboard.terminate()
        assert dashboard.wait(timeout=10) == 0


def main(cli):
    why = browser.missing()
    if why:
        print(f"SKIPPED: {why}")
        return 77
    driver = browser.open_browser()
    try:
        with tempfile.TemporaryDirectory() as folder:
            check(cli, SqliteProductionLine(folder), driver)
            print("sqlite: passed")
        if os.environ.get("PG_CLUSTER_CONF_ROOT"):
            check(cli, PostgresProductionLine(), driver)
            print("postgresql: passed")
        else:
            print("postgresql: SKIPPED:",
                  os.environ.get("BREVANT_NO_POSTGRES", "not run through with-postgres"))
    finally:
        driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
