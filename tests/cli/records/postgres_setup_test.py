#!/usr/bin/env python3
"""The README's "Setting up the line's PostgreSQL, end to end", run as
written against a throwaway cluster (tests/records/with-postgres), never the
system's server.

    postgres_setup_test.py README BREVANT_CLI BREVANT_SIM

Each marked block goes to bash as written, with only these changed: the
block's `export PGHOST=... PGPORT=...` names the throwaway cluster; each
machine's user (server, owner, station) is a home folder of its own;
`sudo -u postgres` runs the command as the cluster's superuser (over TCP
with its password, where the server's own would use its socket) and `sudo`
alone as the owner (root reads the service's folder). The block that
installs and starts Debian's server is not marked and not run: the cluster
is already running. Between the station's block and the owner's sync, a
station runs as the packaged service would (HOME=/, PGPASSFILE a 0400 copy
of the station's password file, STATE_DIRECTORY its folder) on a simulated
board, with the URL a recipe holds.

Checked: every block ends with exit 0; the owner's and the station's logins
work from their password files alone (PGPASSWORD is never set for them); a
station login may not read the records; the service's board is ok and the
owner's report counts it; no password appears in any output.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def fail(what):
    failures.append(what)
    print("FAILED: " + what, flush=True)


def block_after(text, marker):
    at = text.index(marker)
    start = text.index("```\n", at) + 4
    return text[start:text.index("```", start)]


def run_block(name, block, home, env):
    block = re.sub(r"^export PGHOST=\S+ PGPORT=\S+$",
                   f"export PGHOST={env['BREVANT_TEST_HOST']} PGPORT={env['BREVANT_TEST_PORT']}",
                   block, flags=re.M)
    os.makedirs(home, exist_ok=True)
    script = ("set -e\n"
              "sudo() {\n"
              '  if [ "$1" = -u ] && [ "$2" = postgres ]; then shift 2;'
              ' PGHOST="$BREVANT_TEST_HOST" PGPORT="$BREVANT_TEST_PORT" PGUSER=postgres'
              ' PGDATABASE=postgres PGPASSWORD="$BREVANT_TEST_SUPERPW" "$@";\n'
              '  else HOME="$BREVANT_TEST_OWNER_HOME" env "$@"; fi\n'
              "}\n" + block)
    run = subprocess.run(["bash", "-c", script], env=dict(env, HOME=home), text=True,
                         capture_output=True, timeout=60)
    print(f"--- {name}\n{run.stdout}{run.stderr}", flush=True)
    if run.returncode != 0:
        fail(f"{name}: exit {run.returncode}")
    return run.stdout + run.stderr


def main():
    readme, cli, sim = (os.path.abspath(a) for a in sys.argv[1:4])
    if os.environ.get("BREVANT_NO_POSTGRES") or "PGPORT" not in os.environ:
        print("skipped: " + os.environ.get("BREVANT_NO_POSTGRES", "no throwaway cluster"))
        return 0
    text = open(readme, encoding="utf-8").read()
    top = tempfile.mkdtemp(prefix="brevant-pgsetup-")
    try:
        bin_dir = os.path.join(top, "bin")
        os.makedirs(bin_dir)
        os.symlink(cli, os.path.join(bin_dir, "brevant-cli"))
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("PG") or k in ("PGSYSCONFDIR", "PG_CONFIG")}
        env.update(PATH=bin_dir + ":" + os.environ["PATH"],
                   BREVANT_TEST_HOST="localhost", BREVANT_TEST_PORT=os.environ["PGPORT"],
                   BREVANT_TEST_SUPERPW=os.environ["PGPASSWORD"],
                   BREVANT_TEST_OWNER_HOME=os.path.join(top, "owner"),
                   BREVANT_LOCK_DIR=top, XDG_STATE_HOME=os.path.join(top, "state"))
        marker = "<!-- postgresql setup, {}: tests/cli/records/postgres_setup_test.py runs it -->"
        out = run_block("server", block_after(text, marker.format("server")),
                        os.path.join(top, "server"), env)
        out += run_block("owner", block_after(text, marker.format("owner")),
                         os.path.join(top, "owner"), env)
        out += run_block("station", block_after(text, marker.format("station")),
                         os.path.join(top, "station"), env)

        port = os.environ["PGPORT"]
        url = f"postgresql://station1@localhost:{port}/line"
        owner_url = f"postgresql://line_owner@localhost:{port}/line"
        # A station login takes numbers and inserts records; it reads none.
        report = subprocess.run([cli, "report", "--records", url], text=True, capture_output=True,
                                env=dict(env, HOME=os.path.join(top, "station")), timeout=60)
        if report.returncode == 0:
            fail("a station's login read the records:\n" + report.stdout)

        # The service: no home, its password file a credential systemd copied.
        service_state = os.path.join(top, "var-lib-brevant-line1")
        credentials = os.path.join(top, "credentials")
        os.makedirs(service_state, mode=0o700)
        os.makedirs(credentials)
        pgpass = os.path.join(credentials, "pgpass")
        shutil.copy(os.path.join(top, "station", ".pgpass"), pgpass)
        os.chmod(pgpass, 0o400)
        firmware = os.path.join(service_state, "fw.bin")
        with open(firmware, "wb") as f:
            f.write(bytes((i * 7 + 3) % 256 for i in range(1024)))
        fixture = os.path.join(top, "fixture")
        board = subprocess.Popen([sim, "--baud", "0"], stdout=subprocess.PIPE, text=True)
        station = None
        try:
            os.symlink(board.stdout.readline().strip(), fixture)
            service_env = {k: v for k, v in env.items() if k != "XDG_STATE_HOME"}
            service_env.update(HOME="/", PGPASSFILE=pgpass, STATE_DIRECTORY=service_state,
                               CREDENTIALS_DIRECTORY=credentials)
            station = subprocess.Popen([cli, "station", "--json", "-p", fixture, "--records", url,
                                        "--station", "line1", firmware], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       text=True, env=service_env, cwd=service_state)
            seen = ""
            for line in station.stdout:
                seen += line
                if '"event":"totals","port":"' in line:
                    break
            if '"result":"ok"' not in seen:
                fail("the service's board did not end ok:\n" + seen)
            station.send_signal(2)
            seen += station.communicate(timeout=30)[0]
            out += seen
            if station.returncode != 0:
                fail(f"the service's station ended with exit {station.returncode}:\n{seen}")
        finally:
            if station and station.poll() is None:
                station.kill()
                station.wait()
            board.terminate()
            board.wait()

        block = block_after(text, marker.format("sync")).replace(
            "/var/lib/brevant/line1", service_state)
        out += run_block("sync", block, os.path.join(top, "owner"), env)
        counted = subprocess.run([cli, "report", "--records", owner_url, "--json"], text=True,
                                 capture_output=True, timeout=60,
                                 env=dict(env, HOME=os.path.join(top, "owner")))
        out += counted.stdout + counted.stderr
        if '"total":{"key":"total","boards":1,"ok":1,' not in counted.stdout:
            fail("the owner's report does not count the service's board:\n" + counted.stdout
                 + counted.stderr)
        for secret in ("owner-pw", "station1-pw", os.environ["PGPASSWORD"]):
            if secret in out:
                fail("a password in the output: " + secret)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
