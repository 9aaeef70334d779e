#!/usr/bin/env python3
"""The synopses of brevant-cli in the README and in its manual page against
the program: for each command, every option its --help lists is in both
synopses (by its long or its short name), and every option a synopsis shows
is one the command takes. The versions the README's examples print are the
program's.

Usage: synopsis_test.py README MANPAGE_IN BREVANT_CLI
Exits 1 naming each difference, 0 when they match.
"""
import re
import subprocess
import sys

COMMANDS = ["list", "info", "flash", "station", "leave-dfu", "records init", "records sync",
            "report", "dashboard"]


def HelpOptions(cli, command):
    """The command's options as groups of names: [{"-p", "--port"}, {"--json"}, ...]."""
    out = subprocess.run([cli] + command.split() + ["--help"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, check=True).stdout
    groups = []
    for line in out.splitlines():
        m = re.match(r"^  (-[-\w]+(?:,-[-\w]+)*)", line)
        if m:
            names = set(m.group(1).split(","))
            if not names & {"-h", "--help"}:
                groups.append(names)
    return groups


def Synopses(lines, command):
    """The option names in the synopsis lines that start with `brevant-cli COMMAND`."""
    names = set()
    taken = False
    for line in lines:
        if line.startswith("brevant-cli "):
            rest = line[len("brevant-cli "):]
            taken = rest.startswith(command + " ") or rest == command
        if taken:
            names |= set(re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", line))
    return names


def ReadmeLines(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index("## The command-line updater")
    block = text[text.index("```\n", start) + 4:]
    block = block[:block.index("```")]
    lines = []
    for line in block.splitlines():
        if line.startswith("brevant-cli "):
            lines.append(line)
        elif lines:
            lines[-1] += " " + line.strip()
    # The dashboard's synopsis is in its own section.
    for m in re.finditer(r"^brevant-cli dashboard --records.*$", text, re.M):
        lines.append(m.group(0))
    return lines


def ManLines(man):
    text = open(man, encoding="utf-8").read()
    synopsis = text[text.index(".SH SYNOPSIS"):text.index(".SH DESCRIPTION")]
    lines = []
    for part in synopsis.split(".br"):
        words = []
        for line in part.splitlines():
            m = re.match(r"^\.(?:B|I|BR|RB|IR|RI) (.*)$", line)
            if m:
                words.append(m.group(1).replace("\\-", "-").replace('"', ""))
        if words:
            lines.append(" ".join(words))
    return lines


def main():
    readme, man, cli = sys.argv[1:4]
    problems = []
    sources = {"README.md": ReadmeLines(readme), "the manual page": ManLines(man)}
    for command in COMMANDS:
        groups = HelpOptions(cli, command)
        known = set().union(*groups) if groups else set()
        for where, lines in sources.items():
            shown = Synopses(lines, command)
            if not any(l.startswith("brevant-cli " + command) for l in lines):
                problems.append(f"{where}: no synopsis of {command}")
                continue
            for names in groups:
                if not names & shown:
                    problems.append(f"{where}: the synopsis of {command} lacks "
                                    f"{'/'.join(sorted(names))}")
            for name in sorted(shown - known - {"-V", "--version", "--help"}):
                problems.append(f"{where}: the synopsis of {command} shows {name}, "
                                f"which {command} does not take")
    version = subprocess.run([cli, "--version"], stdout=subprocess.PIPE, text=True,
                             check=True).stdout.split()[-1]
    text = open(readme, encoding="utf-8").read()
    for printed in sorted(set(re.findall(r'"version":"([^"]*)"', text)) - {version}):
        problems.append(f"README.md: an example prints version {printed}; "
                        f"the program is {version}")
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"the synopses of {len(COMMANDS)} commands match their --help; version {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
