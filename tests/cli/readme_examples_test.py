#!/usr/bin/env python3
"""The README's quick start and its multi-fixture station example, run as
written from an interactive bash with job control on a pseudo-terminal.

    readme_examples_test.py README BREVANT_CLI BREVANT_SIM

Each example is the code block after its marker comment in the README. The
commands go to `bash -i` one by one, as a person would type them. Only these
are changed: `/tmp/board` and `/srv/line` become folders of a temporary
folder, the `/dev/serial/by-id/` names are links made by simulated boards
(brevant-sim --link), and `scripts/setup` (which builds) is left out: the
temporary folder holds the programs under test where the build puts them.

Checked: the quick start flashes the demo image; both background stations
flash their board, each with its own serial number, and are never stopped by
the terminal (bash would report them "Stopped"); Ctrl-C on `tail` leaves
them running; a station in the background whose output is not redirected
writes nothing on the terminal and leaves its modes alone.
"""

import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

PROMPT = "__readme_prompt__$ "
failures = []


def fail(what):
    failures.append(what)
    print("FAILED: " + what, flush=True)


def block_after(readme, marker):
    """The code block after the line that holds `marker`."""
    text = open(readme, encoding="utf-8").read()
    at = text.index(marker)
    start = text.index("```\n", at) + 4
    return text[start:text.index("```", start)]


def commands(block):
    """The commands of a block: lines, with '$ ' prompts taken off and the
    lines a backslash continues kept with their command."""
    out = []
    for line in block.splitlines():
        line = line[2:] if line.startswith("$ ") else line
        if out and out[-1].endswith("\\"):
            out[-1] += "\n" + line
        elif line.strip():
            out.append(line)
    return out


class Shell:
    """bash -i on a pseudo-terminal 80 columns wide, as its controlling
    terminal, so that `&` makes background jobs."""

    def __init__(self, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.out = ""
        self.wait_for(PROMPT)

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            return False
        self.out += data.decode("utf-8", "replace")
        return bool(data)

    def wait_for(self, pattern, since=0, timeout=30):
        deadline = time.monotonic() + timeout
        while pattern not in self.out[since:]:
            left = deadline - time.monotonic()
            if left <= 0 or not self.read(left):
                raise TimeoutError(f"no {pattern!r} after {timeout} s:\n{self.out[since:]}")

    def run(self, command, timeout=30):
        """Types `command` and waits for the next prompt; returns what came."""
        since = len(self.out)
        os.write(self.fd, (command + "\n").encode())
        self.wait_for("\n" + PROMPT, since, timeout)
        return self.out[since:]

    def close(self):
        os.write(self.fd, b"exit\n")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.read(0.5):
            pass
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)


def start_board(sim, link, *extra):
    """A simulated board whose port appears at `link`."""
    proc = subprocess.Popen([sim, "--baud", "0", "--link", link, *extra],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.lexists(link) and time.monotonic() < deadline:
        time.sleep(0.02)
    return proc


def wait_until(check, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.05)


def read(path):
    try:
        return open(path, encoding="utf-8", errors="replace").read()
    except FileNotFoundError:
        return ""


def main():
    readme, cli, sim = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="brevant-readme-")
    boards = []
    shell = None
    try:
        # The programs under test where a clone's build puts them, and the
        # demo image where the clone has it.
        for program, folder in ((cli, "build/default/src/cli"), (sim, "build/default/tools/sim")):
            os.makedirs(os.path.join(work, folder))
            os.symlink(os.path.abspath(program),
                       os.path.join(work, folder, os.path.basename(program)))
        os.makedirs(os.path.join(work, "examples"))
        repo = os.path.dirname(os.path.abspath(readme))
        shutil.copy(os.path.join(repo, "examples/demo-firmware.hex"), os.path.join(work, "examples"))
        inputrc = os.path.join(work, "inputrc")
        with open(inputrc, "w") as f:
            f.write("set enable-bracketed-paste off\n")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "TERM": "xterm",
               "PS1": PROMPT, "PS2": "", "INPUTRC": inputrc, "LANG": "C.UTF-8"}
        shell = Shell(work, env)

        # --- The quick start ------------------------------------------------
        for command in commands(block_after(readme, "<!-- quick start:")):
            if command.startswith("scripts/setup"):
                continue
            command = command.replace("/tmp/board", os.path.join(work, "board"))
            shown = shell.run(command, timeout=60)
            if "brevant-sim --link" in command:
                wait_until(lambda: os.path.lexists(os.path.join(work, "board")),
                           "the quick start's simulator made no port")
            if "brevant-cli flash" in command:
                status = shell.run("echo __status=$?")
                if "__status=0" not in status:
                    fail("the quick start's flash failed:\n" + shown + status)
                elif "Written 12288 bytes" not in shown:
                    fail("the quick start's flash did not write the demo image:\n" + shown)
        shell.run("wait")

        # --- Two fixtures in the background ---------------------------------
        line = os.path.join(work, "srv/line")
        by_id = os.path.join(work, "by-id") + "/"
        os.makedirs(by_id)
        image = bytearray((i * 7 + 3) & 0xFF for i in range(0x10000))
        image[0xFF00:0xFF04] = b"\xff\xff\xff\xff"
        with open(os.path.join(work, "app.bin"), "wb") as f:
            f.write(image)
        names = re.findall(r"/dev/serial/by-id/(\S+)", block_after(readme, "<!-- multi-fixture"))
        if len(names) != 2:
            fail(f"the multi-fixture example names {len(names)} ports, not 2")
        for name in names:
            boards.append(start_board(sim, by_id + name, "--exec-text", "APP-2.1"))
        modes = shell.run("stty -g")
        # A background job that writes to the terminal would now be stopped too.
        shell.run("stty tostop")
        for command in commands(block_after(readme, "<!-- multi-fixture")):
            command = command.replace("/srv/line", line).replace("/dev/serial/by-id/", by_id)
            if command.startswith("tail -f"):
                since = len(shell.out)
                os.write(shell.fd, (command + "\n").encode())
                # tail shows the results as they come. Its own words are
                # not compared twice: a reader of a file being written may
                # get a line in two parts, and tail prints the other file's
                # header between them. Both results are in their files.
                outs = [os.path.join(line, f"fixture{n}.out") for n in (1, 2)]
                try:
                    shell.wait_for("remove the board", since, timeout=60)
                    wait_until(lambda: read(os.path.join(line, "boards.jsonl")).count("\n") == 2,
                               "the two boards' log lines")
                    wait_until(lambda: all("remove the board" in read(o) for o in outs),
                               "both stations' results in their files")
                except TimeoutError as e:
                    files = "".join(f"\n--- {name}:\n" + read(os.path.join(line, name))
                                    for name in ("fixture1.out", "fixture2.out", "boards.jsonl"))
                    raise TimeoutError(f"{e}{files}") from e
                os.write(shell.fd, b"\x03")  # Ctrl-C: to tail, the foreground job
                shell.wait_for("\n" + PROMPT, since)
            else:
                shell.run(command)
        jobs = shell.run("jobs -l")
        if jobs.count("Running") != 2:
            fail("the two stations are not both running after Ctrl-C on tail:\n" + jobs)
        shell.run("kill %1 %2")
        shell.run("wait")
        if "Stopped" in shell.out:
            fail("the terminal stopped a station:\n" + shell.out)
        log = [json.loads(l) for l in read(os.path.join(line, "boards.jsonl")).splitlines()]
        if sorted(entry.get("serial") for entry in log) != [1000, 1001] or any(
                entry.get("result") != "ok" for entry in log):
            fail(f"the log does not hold two boards ok with 1000 and 1001: {log}")
        if read(os.path.join(line, "serial.txt")) != "1002\n":
            fail("the serial file does not hold 1002: " + read(os.path.join(line, "serial.txt")))
        for n in (1, 2):
            out = read(os.path.join(line, f"fixture{n}.out"))
            if not re.search(r"ok #1 serial 100[01] \u2014 remove the board", out) or \
                    "1 ok, 0 failed" not in out:
                fail(f"fixture{n}.out lacks its board or its end:\n{out}")

        # --- A background station whose output is not redirected --------------
        third = by_id + "usb-third-if00-port0"
        boards.append(start_board(sim, third))
        log3 = os.path.join(work, "third.jsonl")
        since = len(shell.out)
        shell.run(f"brevant-cli station -p {third} --log {log3} {work}/app.bin &")
        wait_until(lambda: read(log3).count("\n") == 1, "the third board's log line")
        jobs = shell.run("jobs -l")
        if "Running" not in jobs:
            fail("the station without redirection is not running:\n" + jobs)
        shell.run("kill %1")
        shell.run("wait")
        after = shell.out[since:]
        for said in ("waiting for a board", "remove the board", "ok, 0 failed", "\x1b[", "\a"):
            if said in after:
                fail(f"the background station wrote {said!r} on the terminal:\n{after}")
        if '"result":"ok"' not in read(log3):
            fail("the background station did not flash its board: " + read(log3))
        shell.run("stty -tostop")
        now = shell.run("stty -g")
        if now.split()[2] != modes.split()[2]:  # after the command's echo "stty -g"
            fail(f"the terminal's modes changed: {modes.split()[2]} -> {now.split()[2]}")
    except TimeoutError as e:
        fail(str(e))
    finally:
        if shell:
            shell.close()
        for proc in boards:
            proc.terminate()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("the README's examples ran as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
