#!/usr/bin/env python3
"""zyr-cli's progress line as a user meets it.

Runs zyr-cli with standard error on a pseudo-terminal and without one, on a
small package (host-run: blob verification, load, host calls) and a profile
report (profile-inspect), with ZYR_PROGRESS_DELAY_MS=0 so that even this
quick work draws. Checks that progress appears only on a terminal, that it
ends with the line erased, that a log record is never written onto a drawn
line, and that standard output and the exit status do not change.

Usage: progress_terminal_test.py ZYR_CLI ZYR_PACKAGE ZYR_PROFILE
"""
import json
import os
import pty
import re
import select
import subprocess
import sys
import tempfile

CLI, PACKAGE_TOOL, PROFILE_TOOL = sys.argv[1:4]
ERASE = "\r\x1b[K"
DRAW = re.compile(r"\r([^\r\n\x1b]+)\x1b\[K")
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT[0-9:.]+Z\s+")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def read_all(fd):
    out = b""
    while True:
        try:
            ready, _, _ = select.select([fd], [], [], 10)
            if not ready:
                break
            chunk = os.read(fd, 65536)
        except OSError:  # the pty's other end closed
            break
        if not chunk:
            break
        out += chunk
    return out.decode()


def run(args, stderr_on_tty, stdout_on_tty=False, log="info"):
    """(status, stdout, stderr); a stream on the pty comes back in stderr."""
    env = dict(os.environ, ZYR_PROGRESS_DELAY_MS="0", ZYR_LOG=log)
    if not stderr_on_tty:
        p = subprocess.run([CLI] + args, capture_output=True, text=True, env=env)
        return p.returncode, p.stdout, p.stderr
    master, slave = pty.openpty()
    p = subprocess.Popen([CLI] + args, stdout=slave if stdout_on_tty else subprocess.PIPE, stderr=slave,
                         env=env, text=True)
    os.close(slave)
    stdout = "" if stdout_on_tty else p.stdout.read()
    terminal = read_all(master)
    os.close(master)
    return p.wait(), stdout, terminal.replace("\r\n", "\n")


def without_timestamps(text):
    return "\n".join(TIMESTAMP.sub("", line) for line in text.split("\n"))


def drawn(terminal):
    return DRAW.findall(terminal)


with tempfile.TemporaryDirectory() as d:
    path = lambda name: os.path.join(d, name)  # noqa: E731
    with open(path("tile.img"), "wb") as f:
        f.write(bytes(range(256)) * 4)
    manifest = {
        "compiler_version": "progress",
        "tiles": [{"physical_tile": t, "entry_point": "0x4c010",
                   "segments": [{"address": "0x4c010", "file": "tile.img"}]} for t in range(128)],
        "host_exchange": {
            "startup_mark": 2, "command_page": 1, "command_offset": 0,
            "pages": [{"index": 1, "size": 4096}, {"index": 2, "size": 4096}],
            "attach_order": [1, 2],
            "calls": [{"name": "copy", "command": 16, "phases": 2, "operation": "copy",
                       "inputs": [{"page": 2, "page_offset": 0, "file_offset": 0, "size": 64}],
                       "outputs": [{"page": 2, "page_offset": 64, "file_offset": 0, "size": 64}]}],
        },
    }
    with open(path("manifest.json"), "w") as f:
        json.dump(manifest, f)
    subprocess.run([PACKAGE_TOOL, "build", path("manifest.json"), "-o", path("app.zyrpkg")], check=True)
    with open(path("boot.bin"), "wb") as f:
        f.write(b"\x5a" * 1000)
    subprocess.run([PACKAGE_TOOL, "bootloader", path("boot.bin"), "-o", path("boot.elf")], check=True)
    subprocess.run([PACKAGE_TOOL, "config", "-o", path("config.bin"), "--write", "0x100=0x1"], check=True)
    with open(path("in.bin"), "wb") as f:
        f.write(os.urandom(64))
    subprocess.run([PROFILE_TOOL, "generate", path("run.profile"), "--tiles", "8", "--samples", "4"], check=True,
                   stdout=subprocess.DEVNULL)

    host_run = ["host-run", path("app.zyrpkg"), path("boot.elf"), path("config.bin"), "--device", "sim:tiles=128",
                "--input", "copy=" + path("in.bin"), "--output", "copy=" + path("out.bin"), "copy", "copy", "copy"]
    profile = ["profile-inspect", path("run.profile")]

    for args, expected in ((host_run, ["verifying package blobs 1/2 (50%)", "loading tiles 64/128 (50%)",
                                       "running host calls 1/3 (33%)"]),
                           (profile, ["reading profile tiles 1/8 (12%)"])):
        name = args[0]
        plain = run(args, stderr_on_tty=False)
        check(plain[0] == 0 and plain[2] == "", f"{name} without a terminal: status {plain[0]}, stderr {plain[2]!r}")
        tty = run(args, stderr_on_tty=True)
        check(tty[0] == plain[0], f"{name}: status {tty[0]} on a terminal, {plain[0]} without")
        check(without_timestamps(tty[1]) == without_timestamps(plain[1]), f"{name}: standard output differs")
        lines = drawn(tty[2])
        for line in expected:
            check(line in lines, f"{name}: {line!r} not drawn; drawn: {lines}")
        check(tty[2].endswith(ERASE), f"{name}: the terminal is left with {tty[2][-40:]!r}")
        check(DRAW.sub("", tty[2]).replace(ERASE, "") == "", f"{name}: more than progress on stderr: {tty[2]!r}")

    # Standard output and standard error on one terminal, with log records
    # between the draws: every drawn line is erased (or redrawn) before
    # anything else is written.
    status, _, terminal = run(host_run, stderr_on_tty=True, stdout_on_tty=True, log="debug")
    check(status == 0, f"host-run on one terminal: status {status}")
    for m in DRAW.finditer(terminal):
        following = terminal[m.end():m.end() + len(ERASE)]
        check(following == ERASE or following.startswith("\r"), f"a record written onto {m.group(1)!r}")
    records = [line for line in DRAW.sub("", terminal).replace(ERASE, "").split("\n") if line]
    check(all(TIMESTAMP.match(r) or "=" in r for r in records) and len(records) > 5, f"records: {records[:8]}")

    # A failing run still erases its line before the error message.
    status, _, terminal = run(host_run[:-3] + ["no-such-call"], stderr_on_tty=True, log="off")
    check(status == 1, f"failing host-run: status {status}")
    check(re.search(r"\x1b\[KError: ", terminal) is not None, f"failing host-run: {terminal!r}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
