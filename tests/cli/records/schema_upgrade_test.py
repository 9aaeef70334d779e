#!/usr/bin/env python3
"""A SQLite store made by a version whose schema was 2 (before boards had
keys), holding records, opened by this program: `report` and `flash` ask
for `records init`; `records init` applies migrations 3 and 4 only; the old
records then read and count as the README says (each a board of its own,
final, its image_sha256 its file_sha256), and the old port state stays.

    schema_upgrade_test.py BREVANT_CLI"""

import json
import os
import sqlite3
import subprocess
import sys
import tempfile

# The schema as version 2 left it (migrations 1 and 2 as they shipped).
SCHEMA_2 = """
CREATE TABLE serial_pool ( id INTEGER PRIMARY KEY CHECK (id = 1), next_serial INTEGER NOT NULL CHECK (next_serial >= 0), last_serial INTEGER);
CREATE TABLE serial_numbers ( serial INTEGER PRIMARY KEY, station TEXT NOT NULL, port TEXT NOT NULL, taken_ms INTEGER NOT NULL, state TEXT NOT NULL DEFAULT 'taken' CHECK (state IN ('taken', 'used', 'failed')));
CREATE TABLE attempts ( id INTEGER PRIMARY KEY, record_id TEXT NOT NULL UNIQUE, station TEXT NOT NULL, port TEXT NOT NULL, stable_name TEXT NOT NULL, lot TEXT NOT NULL, operator TEXT NOT NULL, execute_text BLOB NOT NULL, file TEXT NOT NULL, file_sha256 TEXT NOT NULL, size INTEGER NOT NULL, checksum INTEGER NOT NULL, serial INTEGER, result TEXT NOT NULL, exit_code INTEGER NOT NULL, message TEXT NOT NULL, started_ms INTEGER NOT NULL, ended_ms INTEGER NOT NULL, attempt INTEGER NOT NULL, tool_version TEXT NOT NULL);
CREATE INDEX attempts_by_end ON attempts (ended_ms);
CREATE INDEX attempts_by_serial ON attempts (serial);
CREATE TRIGGER attempts_mark_serial AFTER INSERT ON attempts WHEN NEW.serial IS NOT NULL BEGIN UPDATE serial_numbers SET state = CASE WHEN NEW.result = 'ok' OR state = 'used'   THEN 'used' ELSE 'failed' END WHERE serial = NEW.serial;
END;

CREATE TABLE port_state ( station TEXT NOT NULL, port TEXT NOT NULL, state TEXT NOT NULL CHECK (state IN ('waiting', 'flashing', 'ok', 'failed')), percent INTEGER NOT NULL CHECK (percent BETWEEN 0 AND 100), cause TEXT NOT NULL, execute_text BLOB NOT NULL, serial INTEGER, updated_ms INTEGER NOT NULL, changed_ms INTEGER NOT NULL, PRIMARY KEY (station, port));

"""

FILE_SHA = "5b" * 32
OTHER_SHA = "c3" * 32
# (record_id, serial, result, exit code, file_sha256, ended_ms)
RECORDS = [
    ("r1", 1000, "ok", 0, FILE_SHA, 1_800_000_000_000),
    ("r2", 1001, "write", 7, FILE_SHA, 1_800_000_060_000),
    ("r3", 1001, "ok", 0, FILE_SHA, 1_800_000_120_000),  # the same unit again: a board of its own
    ("r4", 1002, "ok", 0, OTHER_SHA, 1_800_000_180_000),
]


def cli(program, *args):
    run = subprocess.run([program, *args], capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout + run.stderr


def main():
    program = os.path.abspath(sys.argv[1])
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAILED: " + what, flush=True)

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "line.db")
        db = sqlite3.connect(path)
        db.executescript(SCHEMA_2)
        db.execute("CREATE TABLE brevant_schema (version INTEGER PRIMARY KEY, applied_ms INTEGER NOT NULL)")
        db.executemany("INSERT INTO brevant_schema VALUES (?, 1)", [(1,), (2,)])
        db.execute("INSERT INTO serial_pool VALUES (1, 1003, NULL)")
        for serial in (1000, 1001, 1002):
            db.execute("INSERT INTO serial_numbers (serial, station, port, taken_ms) VALUES (?, 'st1', 'p', 1)",
                       (serial,))
        for rid, serial, result, code, sha, ended in RECORDS:
            db.execute("INSERT INTO attempts (record_id, station, port, stable_name, lot, operator, "
                       "execute_text, file, file_sha256, size, checksum, serial, result, exit_code, "
                       "message, started_ms, ended_ms, attempt, tool_version) VALUES "
                       "(?, 'st1', 'ttyUSB0', 'ttyUSB0', 'L7', 'ann', ?, 'app.bin', ?, 1024, 4660, ?, ?, ?, "
                       "'', ?, ?, 1, '0.9.0')",
                       (rid, b"APP-1.0", sha, serial, result, code, ended - 1000, ended))
        db.execute("INSERT INTO port_state VALUES ('st1', 'ttyUSB0', 'ok', 0, '', x'', 1002, 5, 5)")
        db.commit()
        db.close()
        url = "sqlite:" + path

        code, out = cli(program, "report", "--records", url, "--since", "2020-01-01", "--json")
        check(code == 10 and "records init" in out, f"a schema-2 store is read without init: {code} {out}")

        code, out = cli(program, "records", "init", url)
        check(code == 0 and "applied migration 3" in out and "applied migration 4" in out
              and "applied migration 2" not in out,
              f"init: {code} {out}")

        code, out = cli(program, "report", "--records", url, "--since", "2020-01-01", "--json")
        check(code == 0, f"report: {code} {out}")
        total = json.loads(out)["total"] if code == 0 else {}
        want = {"boards": 4, "ok": 3, "failed": 1, "retrying": 0, "attempts": 4,
                "failed_attempts": 1, "first_pass_yield": 0.75}
        for name, value in want.items():
            check(total.get(name) == value, f"{name}: {total.get(name)}, not {value}")

        code, out = cli(program, "report", "--records", url, "--image", FILE_SHA)
        check(code == 0 and out.count("serial 100") == 2 and "serial 1002" not in out,
              f"report --image: {code} {out}")

        code, out = cli(program, "report", "--records", url, "--serial", "1001")
        check(code == 0 and "2 attempts" in out, f"report --serial: {code} {out}")

        db = sqlite3.connect(path)
        rows = db.execute("SELECT record_id, board_key, final, image_sha256 = file_sha256 FROM attempts "
                          "ORDER BY record_id").fetchall()
        check(rows == [(r[0], "", 1, 1) for r in RECORDS], f"old records: {rows}")
        state = db.execute("SELECT state, serial FROM port_state").fetchall()
        check(state == [("ok", 1002)], f"port state: {state}")
        db.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
