#!/usr/bin/env python3
"""A real station's live state on a real dashboard: brevant-cli station
--records on a brevant-sim board, and brevant-cli dashboard on the same
store; the port's tile in /line.json goes waiting -> flashing (with its
percent) -> ok; and, on SQLite, an idle port's heartbeat moves its row's
time in the store but not its change mark. SQLite, and
PostgreSQL when run through tests/records/with-postgres (a throwaway
cluster, never the system's).
   station_live_test.py BREVANT_CLI BREVANT_SIM"""

import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

PATIENCE = 15  # seconds: a safety net, every wait ends on what it waits for


def wait_for(what, probe):
    until = time.monotonic() + PATIENCE
    while time.monotonic() < until:
        got = probe()
        if got:
            return got
        time.sleep(0.05)
    raise AssertionError(f"no {what} within {PATIENCE} s")


def postgres_url():
    name = f"live{os.getpid()}"
    subprocess.run(["psql", "-q", "-c", f"CREATE DATABASE {name}"], check=True,
                   stdout=subprocess.DEVNULL)
    return f"postgresql://{os.environ['PGUSER']}@localhost:{os.environ['PGPORT']}/{name}"


def check(cli, sim, folder, url, heartbeat):
    env = dict(os.environ, XDG_STATE_HOME=folder, BREVANT_LOCK_DIR=folder)
    subprocess.run([cli, "records", "init", url], check=True, stdout=subprocess.DEVNULL, env=env)
    firmware = os.path.join(folder, "fw.bin")
    with open(firmware, "wb") as f:
        f.write(bytes((i * 7 + 3) % 256 for i in range(2048)))  # 8 blocks
    port = os.path.join(folder, "fixture-1")
    processes = []
    try:
        dashboard = subprocess.Popen([cli, "dashboard", "--records", url, "--listen",
                                      "127.0.0.1:0"], stdout=subprocess.PIPE, text=True, env=env)
        processes.append(dashboard)
        first = dashboard.stdout.readline()
        assert first.startswith("Serving the line on http://127.0.0.1:"), first
        page = first.split()[-3]

        def tile():
            with urllib.request.urlopen(page + "line.json", timeout=5) as r:
                tiles = [t for t in json.load(r)["tiles"] if t["station"] == "st-1"]
            assert len(tiles) <= 1, tiles
            return tiles[0] if tiles else None

        station = subprocess.Popen([cli, "station", "--json", "-p", port, "--records", url,
                                    "--station", "st-1", firmware], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        processes.append(station)
        waiting = wait_for("waiting tile", lambda: (t := tile()) and t["state"] == "waiting" and t)
        assert waiting["port"] == port and waiting["not_seen_s"] is None, waiting
        if heartbeat:
            # Idle: within 2 s (and a bit) a heartbeat moves the row's time in
            # the store, but not its change mark (it wakes no dashboard).
            def times():
                with sqlite3.connect(heartbeat) as db:
                    return db.execute("SELECT updated_ms, changed_ms FROM port_state "
                                      "WHERE station = 'st-1'").fetchone()
            before = times()
            after = wait_for("heartbeat", lambda: (t := times())[0] > before[0] and t)
            assert after[1] == before[1], (before, after)

        # A board comes: its progress, then its result.
        board = subprocess.Popen([sim, "--link", port, "--baud", "0", "--write-ms", "150"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(board)
        seen = []

        def progressed():
            t = tile()
            if not seen or (t["state"], t["percent"]) != seen[-1]:
                seen.append((t["state"], t["percent"]))
            return t["state"] == "ok" and t

        ok = wait_for("ok tile", progressed)
        flashing = [p for s, p in seen if s == "flashing"]
        assert flashing, seen
        assert any(0 < p < 100 for p in flashing), seen  # the percent moved on the way
        assert flashing == sorted(flashing), seen
        assert seen[0] == ("waiting", 0), seen
        assert ok["cause"] == "" and ok["not_seen_s"] is None, ok
        print(f"  {url.split(':')[0]}: {seen}")
    finally:
        for p in reversed(processes):
            p.send_signal(signal.SIGINT if p is not processes[-1] else signal.SIGTERM)
        for p in processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                raise


def main(cli, sim):
    with tempfile.TemporaryDirectory() as folder:
        db = os.path.join(folder, "line.db")
        check(cli, sim, folder, "sqlite:" + db, heartbeat=db)
        print("sqlite: passed")
    if os.environ.get("PG_CLUSTER_CONF_ROOT"):
        with tempfile.TemporaryDirectory() as folder:
            check(cli, sim, folder, postgres_url(), heartbeat=None)
        print("postgresql: passed")
    else:
        print("postgresql: SKIPPED:",
              os.environ.get("BREVANT_NO_POSTGRES", "not run through with-postgres"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
