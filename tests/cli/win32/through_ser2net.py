#!/usr/bin/env python3
"""Runs a command against boards behind a real ser2net on 127.0.0.1.

scripts/test-windows uses it to run brevant-cli.exe under wine against
device simulators on Linux pseudo-terminals:

  through_ser2net.py --dir DIR --board rfc2217=/path/to/pty --board tcp=/path \
      [--stop-on TEXT --within SECONDS] [--expect-exit N] -- COMMAND...

Each --board becomes one ser2net connection (Telnet with the COM-PORT-OPTION
for "rfc2217", raw TCP for "tcp") on a free port; "{0}", "{1}", ... in the
command become the boards' port names (rfc2217://127.0.0.1:PORT). With
--stop-on, ser2net is stopped as soon as a line of the command's output
holds TEXT, and the command must end within SECONDS of that. Exit status 0
when the command ended as expected (--expect-exit, 0 unless given), 1
otherwise, with the reason on the last line.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    local = "0100007F:%04X" % port
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == local and fields[3] == "0A":
                return True
    return False


def start_ser2net(directory, boards):
    ports = [free_port() for _ in boards]
    config = os.path.join(directory, "ser2net.yaml")
    with open(config, "w") as f:
        f.write("%YAML 1.1\n---\n")
        for i, ((scheme, device), port) in enumerate(zip(boards, ports)):
            accepter = ("telnet(rfc2217)," if scheme == "rfc2217" else "") + "tcp,127.0.0.1,%d" % port
            f.write("connection: &board%d\n  accepter: %s\n" % (i, accepter))
            f.write("  connector: serialdev,%s,115200n81,local\n" % device)
    log = open(os.path.join(directory, "ser2net.log"), "w")
    server = subprocess.Popen(["ser2net", "-n", "-u", "-c", config, "-P",
                               os.path.join(directory, "ser2net.pid")],
                              stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 5
    while not all(listening(p) for p in ports):
        if server.poll() is not None or time.monotonic() > deadline:
            server.kill()
            sys.exit("through_ser2net: ser2net did not start: " +
                     open(os.path.join(directory, "ser2net.log")).read())
        time.sleep(0.02)
    return server, ["%s://127.0.0.1:%d" % (scheme, p) for (scheme, _), p in zip(boards, ports)]


def stop(server):
    if server.poll() is None:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(2)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--board", action="append", required=True)
    parser.add_argument("--stop-on")
    parser.add_argument("--within", type=float, default=10)
    parser.add_argument("--expect-exit", type=int, default=0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    boards = [tuple(b.split("=", 1)) for b in args.board]

    server, names = start_ser2net(args.dir, boards)
    stopped = None
    try:
        command = [part.format(*names) for part in command]
        print("through_ser2net: " + " ".join(command), flush=True)
        run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        for raw in run.stdout:
            line = raw.decode("utf-8", "replace")
            sys.stdout.write(line)
            sys.stdout.flush()
            if args.stop_on and stopped is None and args.stop_on in line:
                stop(server)
                stopped = time.monotonic()
                print("through_ser2net: ser2net stopped", flush=True)
        code = run.wait()
    finally:
        stop(server)
    if args.stop_on:
        if stopped is None:
            print("through_ser2net: FAILED: the output never said %r" % args.stop_on)
            return 1
        took = time.monotonic() - stopped
        print("through_ser2net: ended %.1f s after ser2net stopped" % took)
        if took > args.within:
            print("through_ser2net: FAILED: more than %.0f s" % args.within)
            return 1
    if code != args.expect_exit:
        print("through_ser2net: FAILED: exit %d, expected %d" % (code, args.expect_exit))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
