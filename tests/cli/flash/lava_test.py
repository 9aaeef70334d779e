#!/usr/bin/env python3
"""A lab farm's dispatcher runs brevant-cli as it runs its other flashers.

Debian's lava-dispatcher (lava-run, locally, without a server) runs three
jobs against brevant-sim, each with the device dictionary the README shows
(the `flasher` deploy method, `flasher_deploy_commands` with {IMAGE},
--progress lines, --expect, the port by a by-id name):

  - a good board: the job passes;
  - a board whose execute text matches no --expect: the job fails, and
    LAVA's log holds brevant-cli's exit code (9) and its words;
  - a board that refuses one block once: the first attempt fails with exit 7,
    failure_retry's second attempt passes.

No line of LAVA's log is over 1,000 characters (a bar redrawn in place on
LAVA's pseudo-terminal made one of 20,564).

Usage: lava_test.py BREVANT_CLI BREVANT_SIM
Skipped (exit 77) only when lava-run is not installed; scripts/setup installs
it. lava-run wants root: run otherwise, the jobs run as root of a user
namespace of their own, with LAVA's working folder on a tmpfs of its own.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
MAX_LINE = 1000


def device_dictionary(command):
    # What lava-server renders from its base.jinja2 for a device whose
    # template sets flasher_deploy_commands, cut to what the flasher deploy
    # reads, and the constants every job needs.
    return "\n".join([
        "device_type: brevant-board",
        "constants:",
        "  failure_retry: 1",
        "  boot_retry: 1",
        "commands:",
        "  hard_reset: 'true'",
        "  power_on: 'true'",
        "  power_off: 'true'",
        "actions:",
        "  deploy:",
        "    methods:",
        "      flasher:",
        "        commands: [" + json.dumps(command) + "]",
        "  boot:",
        "    methods: {}",
        "timeouts:",
        "  actions: {}",
        "  connections: {}",
        "",
    ])


def job(image, retries):
    lines = [
        "device_type: brevant-board",
        "job_name: brevant flash",
        "timeouts:",
        "  job: {minutes: 2}",
        "  action: {minutes: 1}",
        "priority: medium",
        "visibility: public",
        "actions:",
        "- deploy:",
        "    to: flasher",
    ]
    if retries:
        lines += ["    failure_retry: %d" % retries, "    failure_retry_interval: 1"]
    lines += ["    images:", "      image:", "        url: file://" + image, ""]
    return "\n".join(lines)


def run_job(scratch, name, command, image, retries):
    """Runs one job; returns (result, log messages, raw log lines)."""
    folder = os.path.join(scratch, name)
    os.makedirs(folder)
    device = os.path.join(folder, "device.yaml")
    definition = os.path.join(folder, "job.yaml")
    with open(device, "w") as f:
        f.write(device_dictionary(command))
    with open(definition, "w") as f:
        f.write(job(image, retries))
    # The job id names LAVA's working folder: one of this run's own.
    job_id = "brevant-%d-%s" % (os.getpid(), name)
    output = os.path.join(folder, "output")
    argv = ["lava-run", "--job-id", job_id, "--output-dir", output, "--device", device,
            definition]
    if os.geteuid() != 0:
        argv = ["unshare", "--map-root-user", "--mount", "sh", "-c",
                'mount -t tmpfs lava /var/lib/lava && exec "$@"', "lava"] + argv
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    raw = done.stdout.decode("utf-8", "replace").splitlines()
    messages = []
    for line in raw:
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        messages.append(str(entry.get("msg", "")))
    result = None
    try:
        with open(os.path.join(output, "result.yaml")) as f:
            for line in f:
                if line.startswith("result:"):
                    result = line.split(":", 1)[1].strip()
    except OSError:
        pass
    return result, messages, raw


def start_sim(sim, link, args):
    # At the line rate: long enough for many redraws, were the progress a bar.
    proc = subprocess.Popen([sim, "--link", link, "--baud", "115200"] + args,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    proc.stdout.readline()  # the port's path: the link is there
    return proc


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cli, sim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if shutil.which("lava-run") is None:
        print("lava-run is not installed (scripts/setup installs lava-dispatcher): "
              "the lab farm's dispatcher NOT tested")
        return SKIP
    started = time.monotonic()
    failures = []

    def check(what, ok, log=""):
        # LAVA's log once, with a case's first failure.
        if not ok:
            shown = any(f.startswith(what.split(":")[0] + ":") for f in failures)
            failures.append(what + ("" if shown or not log else "\n" + log))

    with tempfile.TemporaryDirectory(prefix="brevant-lava-") as scratch:
        image = os.path.join(scratch, "fw.bin")
        with open(image, "wb") as f:
            f.write(bytes((i * 131 + 7) & 0xFF for i in range(16384)))
        cases = [
            # name, the simulator's options, --expect, failure_retry, result, exit codes in the log
            ("good", [], "SIM-*", 0, "pass", [0]),
            ("other-device", ["--exec-text", "OTHER-2.0"], "SIM-*", 0, "fail", [9]),
            ("retried", ["--fail-write-at", "20"], "SIM-*", 2, "pass", [7, 0]),
        ]
        for name, sim_args, expect, retries, want, codes in cases:
            by_id = os.path.join(scratch, "usb-Brevant_SIM_%s-if00-port0" % name)
            proc = start_sim(sim, by_id, sim_args)
            try:
                command = "%s flash --progress lines --expect '%s' -p %s {IMAGE}" % (
                    cli, expect, by_id)
                result, messages, raw = run_job(scratch, name, command, image, retries)
            finally:
                proc.terminate()
                proc.wait(timeout=10)
            log = "\n".join(raw[-30:])
            check("%s: the job's result is %s, not %s" % (name, want, result), result == want, log)
            returned = [int(m.split()[1]) for m in messages
                        if m.startswith("Returned ") and " in " in m]
            # The power-off at the end is LAVA's own command: the flasher's come first.
            check("%s: brevant-cli returned %s, not %s" % (name, codes, returned[:len(codes)]),
                  returned[:len(codes)] == codes, log)
            if 9 in codes:
                check("%s: brevant-cli's words are in LAVA's log" % name,
                      any("matches no --expect" in m or "OTHER-2.0" in m for m in messages), log)
            check("%s: the progress is in lines" % name,
                  any("(100 %)" in m for m in messages) or want == "fail", log)
            longest = max((len(line) for line in raw), default=0)
            check("%s: LAVA's longest log line has %d characters" % (name, longest),
                  longest <= MAX_LINE)
    took = time.monotonic() - started
    check("the three jobs took %.1f s, more than 60" % took, took < 60)
    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("lava-run: 3 jobs as expected in %.1f s" % took)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
