#!/usr/bin/env python3
"""brevant-cli.exe under wine keeps its boards' records in the line's store.

scripts/test-windows runs it twice, with device simulators on Linux
pseudo-terminals reached through a real ser2net on 127.0.0.1 (tcp://):

  records_under_wine.py sqlite --cli brevant-cli.exe --linux-cli brevant-cli \
      --sim brevant-sim --dir DIR
  tests/records/with-postgres records_under_wine.py postgres ...

sqlite: brevant-cli.exe makes a store on a SQLite file (records init) and
flashes two boards at once with their numbers from its pool; Linux's
`report` reads that file and finds both boards ok, with the numbers the
pool handed out; brevant-cli.exe's own `report` says the same; the spool
lies in %LOCALAPPDATA%\\brevant, every record in it marked sent.

postgres (a throwaway cluster, which with-postgres starts): Linux makes the
store; brevant-cli.exe, its password only in %APPDATA%\\postgresql\\pgpass.conf,
flashes three boards (refused before the file is there) while a Linux brevant-cli flashes three others, both
taking numbers from the one pool: six boards, six different numbers, the
pool's first six. A URL asking for sslmode=require is refused on Windows,
saying why (exit 10). The server stops in the middle of a Windows board: the
flash ends with exit 10, its record in the spool, and `records sync` from
Windows sends it once the server runs again. Then brevant-cli.exe station --records takes two
boards on a ser2net port (Enter for the second) and ends on Ctrl-C: two more
records, the pool's next two numbers, and `report` from Windows counts all
nine boards.

Exit status 0 when all of that held, 1 otherwise, with the reason on the
last line.
"""
import argparse
import glob
import hashlib
import json
import os
import random
import signal
import sqlite3
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_under_wine import Failed, Sim, Station, result_count  # noqa: E402
from through_ser2net import start_ser2net, stop  # noqa: E402


def winepath(path):
    return subprocess.run(["winepath", "-w", path], stdout=subprocess.PIPE,
                          check=True).stdout.decode().strip()


def wine_folder(variable):
    """A folder of wine's (%APPDATA%, %LOCALAPPDATA%) as a Linux path."""
    out = subprocess.run(["wine", "cmd", "/c", "echo", "%" + variable + "%"],
                         stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    return subprocess.run(["winepath", "-u", out], stdout=subprocess.PIPE,
                          check=True).stdout.decode().strip()


def run(command, env=None, expect=0, timeout=300):
    print("records_under_wine: " + " ".join(command), flush=True)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                          timeout=timeout)
    out = done.stdout.decode("utf-8", "replace")
    err = done.stderr.decode("utf-8", "replace")
    sys.stdout.write(out)
    sys.stdout.write(err)
    if done.returncode != expect:
        raise Failed("%s: exit %d, expected %d" % (command[1:3], done.returncode, expect))
    return out, err


def report_totals(text):
    report = json.loads(text)
    groups = {g["key"]: (g["boards"], g["ok"]) for g in report["groups"]}
    return groups, (report["total"]["boards"], report["total"]["ok"]), report["duplicates"]


class Boards:
    """Simulators on pseudo-terminals, each behind its own ser2net port or
    reached directly."""

    def __init__(self, args, name, count):
        self.sims = []
        self.links = []
        for i in range(count):
            link = os.path.join(args.dir, "%s-%d" % (name, i))
            self.sims.append(Sim(args.sim, link, link + ".json", []))
            self.links.append(link)
        self.server = None

    def behind_ser2net(self, directory):
        os.makedirs(directory, exist_ok=True)
        self.server, names = start_ser2net(directory, [("tcp", link) for link in self.links])
        return names

    def stop(self):
        if self.server is not None:
            stop(self.server)
        return [sim.stop() for sim in self.sims]


def make_image(path):
    """A raw image of 9 KiB of fixed pseudo-random bytes, blank (0xFF) where
    each board's number goes (--stamp 0x100:u32le)."""
    r = random.Random(3707)
    data = bytearray(r.randrange(256) for _ in range(9 * 1024))
    data[0x100:0x104] = b"\xff" * 4
    with open(path, "wb") as f:
        f.write(data)
    return bytes(data)


def check_flashed(reports, image, serials, what):
    """Each board holds the image with its own number, and the numbers are
    the ones the store handed out."""
    want = []
    for serial in serials:
        data = bytearray(image)
        data[0x100:0x104] = serial.to_bytes(4, "little")
        data.extend(bytes(-len(data) % 256))
        want.append(hashlib.sha256(data).hexdigest())
    got = [report.get("flash_sha256") for report in reports]
    if sorted(got) != sorted(want):
        raise Failed("%s: the boards' flash is not the image with numbers %s: %s" %
                     (what, serials, reports))


def sqlite_line(args, path, image):
    image_win = winepath(path)
    db = os.path.join(args.dir, "line.db")
    url_win = "sqlite:" + winepath(db)
    run(["wine", args.cli, "records", "init", "--first-serial", "500", url_win])
    boards = Boards(args, "sq", 2)
    try:
        ports = boards.behind_ser2net(os.path.join(args.dir, "ser2net-sqlite"))
        run(["wine", args.cli, "flash", "--port", ports[0], "--port", ports[1], "--stamp",
             "0x100:u32le", "--records", url_win, "--station", "win-a", "--lot", "W1", image_win])
    finally:
        reports = boards.stop()
    check_flashed(reports, image, [500, 501], "sqlite")
    # Linux reads the file that Windows wrote.
    out, _ = run([args.linux_cli, "report", "--records", "sqlite:" + db, "--by", "station",
                  "--json"])
    groups, total, duplicates = report_totals(out)
    if groups != {"win-a": (2, 2)} or total != (2, 2) or duplicates:
        raise Failed("Linux's report of the Windows store: %s" % out)
    with sqlite3.connect(db) as c:
        rows = sorted(c.execute("SELECT serial, result, lot FROM attempts"))
    if rows != [(500, "ok", "W1"), (501, "ok", "W1")]:
        raise Failed("the store's attempts: %s" % rows)
    # Windows' own report says the same.
    out_win, _ = run(["wine", args.cli, "report", "--records", url_win, "--by", "station",
                      "--json"])
    if report_totals(out_win) != report_totals(out):
        raise Failed("Windows' report %s is not Linux's %s" % (out_win, out))
    # The spool: in %LOCALAPPDATA%\brevant, both records marked sent.
    spools = glob.glob(os.path.join(wine_folder("LOCALAPPDATA"), "brevant", "records-*.spool"))
    if len(spools) != 1:
        raise Failed("spools in %%LOCALAPPDATA%%\\brevant: %s" % spools)
    with open(spools[0]) as f:
        kinds = sorted(line[0] for line in f if line.strip())
    if kinds not in (["R", "R", "S", "S"], []):
        raise Failed("the spool's entries: %s" % kinds)
    print("records_under_wine: sqlite: two boards from Windows, numbers 500 and 501, read on "
          "Linux", flush=True)


def postgres_line(args, path, image):
    image_win = winepath(path)
    for name in ("PGPORT", "PGUSER", "PGPASSWORD"):
        if not os.environ.get(name):
            raise Failed("no %s: run it under tests/records/with-postgres" % name)
    port, user = os.environ["PGPORT"], os.environ["PGUSER"]
    url = "postgresql://%s@127.0.0.1:%s/postgres" % (user, port)
    run([args.linux_cli, "records", "init", "--first-serial", "1000", url])
    # Windows' password: only in its pgpass.conf, as libpq reads it there.
    # The server asks for one: without the file, no store.
    win_env = {k: v for k, v in os.environ.items()
               if k not in ("PGPASSWORD", "PGPASSFILE", "PGHOST", "PGPORT", "PGUSER")}
    _, err = run(["wine", args.cli, "report", "--records", url], env=win_env, expect=10)
    pgpass = os.path.join(wine_folder("APPDATA"), "postgresql", "pgpass.conf")
    os.makedirs(os.path.dirname(pgpass), exist_ok=True)
    with open(pgpass, "w") as f:
        f.write("127.0.0.1:%s:*:%s:%s\r\n" % (port, user, os.environ["PGPASSWORD"]))

    def psql(sql):
        return subprocess.run(["psql", "-At", "-h", "127.0.0.1", "-d", "postgres", "-c", sql],
                              stdout=subprocess.PIPE, check=True).stdout.decode().split()

    def stop_server():
        """SIGSTOP for the cluster's postmaster, then its children; the
        stopped pids."""
        data = psql("SHOW data_directory")[0]
        with open(os.path.join(data, "postmaster.pid")) as f:
            postmaster = int(f.readline())
        pids = [postmaster]
        with open("/proc/%d/task/%d/children" % (postmaster, postmaster)) as f:
            pids += [int(p) for p in f.read().split()]
        stopped = []
        for pid in pids:
            try:
                os.kill(pid, signal.SIGSTOP)
                stopped.append(pid)
            except ProcessLookupError:  # a backend that ended meanwhile
                pass
        return stopped

    win_boards = Boards(args, "pw", 3)
    linux_boards = Boards(args, "pl", 3)
    results = {}
    try:
        ports = win_boards.behind_ser2net(os.path.join(args.dir, "ser2net-pool"))
        win_command = ["wine", args.cli, "flash", "--stamp", "0x100:u32le", "--records", url,
                       "--station", "win"]
        for p in ports:
            win_command += ["--port", p]
        linux_command = [args.linux_cli, "flash", "--stamp", "0x100:u32le", "--records", url,
                         "--station", "linux"]
        for link in linux_boards.links:
            linux_command += ["--port", link]

        def take(name, command, env):
            try:
                run(command + [image_win if name == "win" else path], env=env)
                results[name] = None
            except Failed as e:
                results[name] = str(e)

        both = [threading.Thread(target=take, args=("win", win_command, win_env)),
                threading.Thread(target=take, args=("linux", linux_command, None))]
        for t in both:
            t.start()
        for t in both:
            t.join()
    finally:
        reports = win_boards.stop() + linux_boards.stop()
    for name, why in results.items():
        if why:
            raise Failed("the %s flash: %s" % (name, why))
    check_flashed(reports, image, list(range(1000, 1006)), "pool")
    serials = sorted(int(s) for s in psql("SELECT serial FROM attempts WHERE result = 'ok'"))
    if serials != list(range(1000, 1006)):
        raise Failed("the pool's numbers: %s, expected 1000 to 1005 once each" % serials)
    stations = sorted(psql("SELECT station FROM attempts"))
    if stations != ["linux"] * 3 + ["win"] * 3:
        raise Failed("the attempts' stations: %s" % stations)
    print("records_under_wine: postgres: six boards, three from Windows and three from Linux, "
          "numbers 1000 to 1005 once each", flush=True)

    # Without TLS in Windows' libpq, a URL that asks for it is refused.
    _, err = run(["wine", args.cli, "report", "--records", url + "?sslmode=require"],
                 env=win_env, expect=10)
    if "no TLS" not in err or "sslmode=require" not in err:
        raise Failed("the refusal of sslmode=require does not say why: %s" % err)

    # The server stops in the middle of a board: its record waits in the
    # Windows spool, and `records sync` from Windows sends it once the
    # server runs again.
    boards = Boards(args, "pz", 1)
    stopped = []
    try:
        ports = boards.behind_ser2net(os.path.join(args.dir, "ser2net-sync"))
        command = ["wine", args.cli, "flash", "--port", ports[0], "--records", url, "--station",
                   "win-sync", image_win]
        print("records_under_wine: " + " ".join(command), flush=True)
        flash = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 env=win_env)
        out = ""
        for raw in flash.stdout:
            line = raw.decode("utf-8", "replace")
            out += line
            sys.stdout.write(line)
            if not stopped and "written" in line:
                stopped = stop_server()
        code = flash.wait(120)
    finally:
        for pid in stopped:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        boards.stop()
    if not stopped or code != 10 or "records sync" not in out:
        raise Failed("a flash whose server stopped: exit %s (expected 10, its record "
                     "spooled); stopped %s" % (code, stopped))
    out, _ = run(["wine", args.cli, "records", "sync", url], env=win_env)
    if "1 record(s) sent" not in out or "\\brevant\\records-" not in out:
        raise Failed("records sync from Windows: %s" % out)
    if psql("SELECT result FROM attempts WHERE station = 'win-sync'") != ["ok"]:
        raise Failed("the spooled record did not reach the store")
    print("records_under_wine: postgres: a record spooled while the server was stopped, sent "
          "by records sync from Windows", flush=True)

    # The station on a ser2net port, its numbers from the same pool.
    boards = Boards(args, "ps", 1)
    code = None
    try:
        ports = boards.behind_ser2net(os.path.join(args.dir, "ser2net-station"))
        station = Station(["wine", args.cli, "station", "-p", ports[0], "--json", "--station",
                           "win-st", "--stamp", "0x100:u32le", "--records", url, image_win],
                          os.path.join(args.dir, "station-lines.txt"))
        try:
            station.wait_for("result of board 1", result_count(1), 120)
            station.type("\r")
            station.wait_for("result of board 2", result_count(2), 120)
            station.type("\x03")
            code = station.wait(60)
        finally:
            if station.proc.poll() is None:
                station.proc.kill()
    finally:
        station_reports = boards.stop()
    results = [(r.get("board"), r.get("result"), r.get("serial")) for r in station.results()]
    if results != [(1, "ok", 1006), (2, "ok", 1007)] or code != 0:
        raise Failed("the station: results %s, exit %s; lines:\n%s" %
                     (results, code, station.lines()))
    got = sorted(int(s) for s in psql("SELECT serial FROM attempts WHERE station = 'win-st'"))
    if got != [1006, 1007]:
        raise Failed("the station's records: %s" % got)
    # One board flashed twice: it holds the second number.
    check_flashed(station_reports, image, [1007], "station")
    out, _ = run(["wine", args.cli, "report", "--records", url, "--by", "station", "--json"],
                 env=win_env)
    groups, total, duplicates = report_totals(out)
    if groups != {"linux": (3, 3), "win": (3, 3), "win-sync": (1, 1), "win-st": (2, 2)} or \
            total != (9, 9) or \
            duplicates:
        raise Failed("Windows' report: %s" % out)
    print("records_under_wine: postgres: the station kept two boards' records (1006, 1007); "
          "Windows' report counts all nine", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("store", choices=["sqlite", "postgres"])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--linux-cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    path = os.path.join(args.dir, "records.bin")
    image = make_image(path)
    try:
        if args.store == "sqlite":
            sqlite_line(args, path, image)
        else:
            postgres_line(args, path, image)
    except (Failed, subprocess.SubprocessError, OSError, ValueError, KeyError) as e:
        print("records_under_wine: FAILED: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
