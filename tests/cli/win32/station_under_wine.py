#!/usr/bin/env python3
"""brevant-cli.exe station under wine, on a COM port that comes and goes.

scripts/test-windows runs it after wine has mapped the COM port (COM5) to a
link that a device simulator on a Linux pseudo-terminal points at:

  station_under_wine.py --cli brevant-cli.exe --sim brevant-sim --link LINK \
      --port COM5 --dir DIR

A board arrives on Windows when its COM port appears in the system's list
of serial ports (the registry's SERIALCOMM), and goes when the port leaves
it. Wine makes that list once, at its start, so the test plays the serial
driver: a board plugged in is a simulator on LINK and the port's value in
SERIALCOMM; a board pulled is that value deleted and the simulator gone.

The station's standard input is a console (a pseudo-terminal that wine
turns into one, the station's controlling terminal), so the operator's keys
and Ctrl-C come from it as they would in a command prompt; its event stream (--json) goes to a pipe and its
lines to a file. The boards:

  1. plugged in: flashed (ok #1);
  2. Enter on the console, the port staying: flashed again (ok #2);
  3. pulled, and another board plugged in: flashed (ok #3);
  4. pulled, and a board that refuses a block plugged in: FAILED, exit 7;
then Ctrl-C on the console ends the station with the first failure's exit
code, 7, and "3 ok, 1 failed". Every simulator's flash must hold the image
(the one that refused a block excepted), and the update log has one line
per board. Exit status 0 when all of that held, 1 otherwise, with the
reason on the last line.
"""
import argparse
import fcntl
import hashlib
import json
import os
import pty
import random
import select
import subprocess
import sys
import termios
import time

SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"


class Failed(Exception):
    pass


def wine_reg(*args):
    run = subprocess.run(["wine", "reg"] + list(args), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=120)
    return run.returncode, run.stdout.decode("utf-8", "replace").replace("\r", "")


def serialcomm_value(port):
    """The name of the SERIALCOMM value whose data is `port`."""
    code, out = wine_reg("query", SERIALCOMM)
    if code != 0:
        raise Failed("reg query %s: %s" % (SERIALCOMM, out.strip()))
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] == "REG_SZ" and fields[2].upper() == port.upper():
            return fields[0]
    raise Failed("%s does not list %s:\n%s" % (SERIALCOMM, port, out))


def list_port(value, port, listed):
    if listed:
        code, out = wine_reg("add", SERIALCOMM, "/v", value, "/t", "REG_SZ", "/d", port, "/f")
    else:
        code, out = wine_reg("delete", SERIALCOMM, "/v", value, "/f")
    if code != 0:
        raise Failed("reg %s %s: %s" % ("add" if listed else "delete", value, out.strip()))


def write_image(path):
    """A raw image of 12 KiB and 100 bytes of fixed pseudo-random bytes; the
    SHA-256 of the flash a device ends up with: the image's bytes from
    address 0, the last block filled with zeros."""
    r = random.Random(2609)
    data = bytearray(r.randrange(256) for _ in range(12 * 1024 + 100))
    with open(path, "wb") as f:
        f.write(data)
    data.extend(bytes(-len(data) % 256))
    return hashlib.sha256(data).hexdigest()


class Sim:
    def __init__(self, sim, link, report, extra):
        self.report = report
        if os.path.exists(report):
            os.unlink(report)
        self.proc = subprocess.Popen([sim, "--link", link, "--report", report, "--baud", "0"] +
                                     extra, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # It says its port on standard output once the link is in place.
        if not self.proc.stdout.readline():
            raise Failed("the simulator did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        with open(self.report) as f:
            return json.load(f)


class Station:
    """brevant-cli.exe station with a console for its input, its events on a
    pipe and its lines in a file."""

    def __init__(self, command, lines_path):
        self.master, slave = pty.openpty()
        self.lines_path = lines_path
        # The terminal is the station's controlling terminal, as a command
        # prompt's window is its console's: Ctrl-C typed there is the
        # terminal's interrupt, which wine hands to the console's handlers
        # as Ctrl-C.
        self.proc = subprocess.Popen(command, stdin=slave, stdout=subprocess.PIPE,
                                     stderr=open(lines_path, "wb"), start_new_session=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.buffer = b""
        self.events = []

    def lines(self):
        with open(self.lines_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _read(self, timeout):
        """Reads what comes within `timeout` s: events, and the console's
        output (drained, so that the console never blocks)."""
        ready, _, _ = select.select([self.proc.stdout, self.master], [], [], timeout)
        for r in ready:
            if r is self.master:
                try:
                    os.read(self.master, 4096)
                except OSError:
                    pass
            else:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    return False
                self.buffer += chunk
                while b"\n" in self.buffer:
                    line, self.buffer = self.buffer.split(b"\n", 1)
                    line = line.strip()
                    if line:
                        event = json.loads(line)
                        print("station_under_wine: event %s %s" % (
                            event.get("event"), event.get("result", "")), flush=True)
                        self.events.append(event)
        return True

    def wait_for(self, what, predicate, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(predicate(e) for e in self.events):
                return
            if not self._read(0.2):
                break
        raise Failed("no %s within %d s; events %s; lines:\n%s" %
                     (what, seconds, [e.get("event") for e in self.events], self.lines()))

    def wait_for_line(self, text, seconds=60, times=1):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.lines().count(text) >= times:
                return
            if not self._read(0.2):
                break
        raise Failed("no line %r within %d s; lines:\n%s" % (text, seconds, self.lines()))

    def results(self):
        return [e for e in self.events if e.get("event") == "result"]

    def type(self, text):
        os.write(self.master, text.encode())

    def wait(self, seconds):
        deadline = time.monotonic() + seconds
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._read(0.2)
        if self.proc.poll() is None:
            self.proc.kill()
            raise Failed("the station did not end within %d s of Ctrl-C; lines:\n%s" %
                         (seconds, self.lines()))
        while self._read(0.1):
            pass
        return self.proc.returncode


def result_count(n):
    return lambda e: e.get("event") == "result" and e.get("board") == n


def run(args):
    value = serialcomm_value(args.port)
    image = os.path.join(args.dir, "station.bin")
    expected = write_image(image)
    log = os.path.join(args.dir, "station-boards.jsonl")
    image_win = subprocess.run(["winepath", "-w", image], stdout=subprocess.PIPE,
                               check=True).stdout.decode().strip()
    log_win = subprocess.run(["winepath", "-w", log], stdout=subprocess.PIPE,
                             check=True).stdout.decode().strip()
    sims = []

    def plug(name, extra=()):
        sims.append((name, Sim(args.sim, args.link, os.path.join(args.dir, "report-%s.json" %
                                                                 name), list(extra))))
        list_port(value, args.port, True)

    def pull():
        list_port(value, args.port, False)
        name, sim = sims[-1]
        return name, sim.stop()

    # No board at first: the port is not in the list.
    list_port(value, args.port, False)
    station = Station(["wine", args.cli, "station", "-p", args.port, "--json", "--station",
                       "bench-w", "--log", log_win, image_win],
                      os.path.join(args.dir, "station-lines.txt"))
    reports = {}
    try:
        station.wait_for_line("%s: waiting for a board" % args.port)
        plug("first")
        station.wait_for("result of board 1", result_count(1))
        # The port stays: Enter on the console starts the next board.
        station.type("\r")
        station.wait_for("result of board 2", result_count(2))
        # A board is new when its port has left the list and come back: the
        # next one is plugged in once the station has seen the port go (it
        # looks at the list a few times a second, and a loaded machine may
        # be slower than the test's registry calls).
        name, reports[name] = pull()
        station.wait_for_line("%s: board gone" % args.port, times=1)
        plug("second")
        station.wait_for("result of board 3", result_count(3))
        name, reports[name] = pull()
        station.wait_for_line("%s: board gone" % args.port, times=2)
        plug("refusing", ["--fail-write-at", "2"])
        station.wait_for("result of board 4", result_count(4))
        # Ctrl-C on the console: the station ends as it does on Linux.
        station.type("\x03")
        code = station.wait(30)
        name, reports[name] = pull()
    finally:
        if station.proc.poll() is None:
            station.proc.kill()
        for _, sim in sims:
            if sim.proc.poll() is None:
                sim.proc.kill()
        list_port(value, args.port, True)

    lines = station.lines()
    print(lines, end="")
    results = station.results()
    got = [(r.get("board"), r.get("result"), r.get("exit_code")) for r in results]
    want = [(1, "ok", 0), (2, "ok", 0), (3, "ok", 0), (4, "write", 7)]
    if got != want:
        raise Failed("results %s, expected %s" % (got, want))
    if any(e.get("event") == "arrived" and e.get("port") != args.port for e in station.events):
        raise Failed("an event names another port: %s" % station.events)
    if code != 7:
        raise Failed("exit %d after Ctrl-C, expected 7 (the first failure's)" % code)
    if "3 ok, 1 failed" not in lines:
        raise Failed("no '3 ok, 1 failed' line")
    for name in ("first", "second"):
        if reports[name].get("flash_sha256") != expected:
            raise Failed("board %s: the flash is not the image: %s" % (name, reports[name]))
    if reports["first"]["frames_received"]["erase"] != 2:
        raise Failed("the first simulator was not erased twice: %s" % reports["first"])
    with open(log) as f:
        logged = [json.loads(line) for line in f if line.strip()]
    if [r.get("result") for r in logged] != ["ok", "ok", "ok", "write"]:
        raise Failed("the update log: %s" % logged)
    print("station_under_wine: 4 boards on %s (3 ok, 1 refused a block), exit %d" %
          (args.port, code))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--link", required=True)
    parser.add_argument("--port", required=True)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    try:
        run(args)
    except (Failed, subprocess.SubprocessError, OSError, ValueError) as e:
        print("station_under_wine: FAILED: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
