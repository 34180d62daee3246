#!/usr/bin/env python3
"""Ctrl-Z on veltrano-convert, as a user at a terminal does it: an interactive shell in a
pseudo-terminal runs a batch; Ctrl-Z suspends the program *and* its encoders (which run in
sessions of their own, out of the terminal's reach), `fg` resumes them all and the live line
tells of the pause, and the time left before any file is done; Ctrl-Z again, then `kill %1`, ends the batch cleanly (exit 130, the
encoders gone, nothing partial left). A batch suspended and then killed outright (SIGKILL)
leaves no process and nothing partial behind either.

Usage: cli_pause.py VELTRANO_CONVERT"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

program = sys.argv[1]
work = tempfile.mkdtemp()
in_folder, out_folder = os.path.join(work, "in"), os.path.join(work, "out")
os.makedirs(in_folder)
os.makedirs(out_folder)
output = b""


def fail(message):
    print("FAIL:", message, "\n--- terminal ---\n" + output.decode(errors="replace"), file=sys.stderr)
    sys.exit(1)


def read_terminal(fd, seconds):
    global output
    deadline = time.monotonic() + seconds
    while (left := deadline - time.monotonic()) > 0:
        if select.select([fd], [], [], left)[0]:
            try:
                output += os.read(fd, 65536)
            except OSError:
                return


def wait_until(condition, seconds, fd):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        read_terminal(fd, 0.1)
    return condition()


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as listed:
                found += [int(child) for child in listed.read().split()]
    except OSError:
        pass
    return found


def state_and_cpu(pid):
    """The process's state letter and the CPU time it has used (clock ticks)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[11]) + int(fields[12])
    except OSError:
        return "gone", 0


def is_runner(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().split(b"\0")[0].endswith(b"veltrano-run")
    except OSError:
        return False


def batch_processes(into=None):
    """veltrano-convert of this test, and below it its runners and their encoders."""
    into = into or out_folder
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        if arguments[0].endswith(b"veltrano-convert") and into.encode() in arguments:
            # Its runners, not its stream probe (whose short-lived readers are no encoders).
            runners = [child for child in children(int(entry)) if is_runner(child)]
            encoders = [encoder for runner in runners for encoder in children(runner)]
            return int(entry), runners, encoders
    return None, [], []


# Long enough clips that the batch is still running whatever the machine's speed.
subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                "testsrc2=duration=180:size=640x480:rate=25", "-f", "lavfi", "-i",
                "sine=duration=180", "-c:v", "wmv2", "-q:v", "2", "-c:a", "wmav2", "-shortest",
                os.path.join(in_folder, "a.wmv")], check=True)
for name in "bcd":
    shutil.copy(os.path.join(in_folder, "a.wmv"), os.path.join(in_folder, name + ".wmv"))

pid, terminal = pty.fork()
if pid == 0:
    os.environ.update(PS1="$ ", TERM="xterm", COLUMNS="200")
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])

try:
    read_terminal(terminal, 0.5)
    os.write(terminal, f"'{program}' --no-inhibit -j 2 -o '{out_folder}' '{in_folder}'\n".encode())
    two_encoders = lambda: len(batch_processes()[2]) == 2
    if not wait_until(two_encoders, 30, terminal):
        fail("the batch did not start two encoders")
    read_terminal(terminal, 1.0)

    os.write(terminal, b"\x1a")  # Ctrl-Z
    def all_suspended():
        convert, runners, encoders = batch_processes()
        states = [state_and_cpu(p)[0] for p in [convert] + runners + encoders]
        return convert is not None and len(encoders) == 2 and all(s == "T" for s in states)
    if not wait_until(all_suspended, 10, terminal):
        fail("Ctrl-Z did not suspend the program and its encoders: " + repr(batch_processes()))
    _, _, encoders = batch_processes()
    used = [state_and_cpu(encoder)[1] for encoder in encoders]
    read_terminal(terminal, 2.0)
    if [state_and_cpu(encoder)[1] for encoder in encoders] != used:
        fail("a suspended encoder went on working")
    if b"Stopped" not in output:
        fail("the shell did not get its terminal back")

    os.write(terminal, b"fg\n")
    def all_running():
        convert, runners, encoders = batch_processes()
        states = [state_and_cpu(p)[0] for p in [convert] + runners + encoders]
        return convert is not None and not any(s == "T" for s in states)
    if not wait_until(all_running, 10, terminal):
        fail("fg did not resume the program and its encoders")
    _, _, encoders = batch_processes()
    used = [state_and_cpu(encoder)[1] for encoder in encoders]
    read_terminal(terminal, 2.0)
    if not any(state_and_cpu(e)[1] > u for e, u in zip(encoders, used)):
        fail("the encoders did not go on after fg")
    if not re.search(rb"elapsed \(paused 0:0[1-9]\)", output):
        fail("the live line does not tell of the pause")
    # Before any file is done, the time left already follows the encoders' positions.
    time_left = lambda: re.search(rb"\[0/4\] [^\r]*paused[^\r]*, ~\d+:\d\d left", output)
    if not wait_until(time_left, 10, terminal):
        fail("the live line does not tell the time left while the first files convert")

    # Suspended again and killed from the shell (bash sends SIGTERM, then SIGCONT).
    os.write(terminal, b"\x1a")
    if not wait_until(all_suspended, 10, terminal):
        fail("the second Ctrl-Z did not suspend the batch")
    _, runners, encoders = batch_processes()
    os.write(terminal, b"kill %1\n")
    if not wait_until(lambda: batch_processes()[0] is None, 30, terminal):
        fail("the killed batch did not end")
    os.write(terminal, b"\n")  # the shell tells how the job ended before its next prompt
    if not wait_until(lambda: re.search(rb"Exit 130", output), 10, terminal):
        fail("the batch did not end with 130")
    if b"interrupted: 2 stopped" not in output:
        fail("the summary does not say what was stopped")
    if any(state_and_cpu(p)[0] != "gone" for p in runners + encoders):
        fail("processes of the batch are left")
    left = sorted(os.listdir(out_folder))
    for name in left:
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                "-of", "csv=p=0", os.path.join(out_folder, name)],
                               capture_output=True, text=True)
        if not name.endswith(".avi") or probe.stdout.split() != ["mpeg4", "wmav2"]:
            fail(f"the output folder holds {name!r}: {probe.stdout!r}")

    # Suspended, then killed outright: its runners are continued and stop their encoders.
    killed_folder = os.path.join(work, "killed")
    os.makedirs(killed_folder)
    os.write(terminal, f"'{program}' --no-inhibit -j 2 -o '{killed_folder}' '{in_folder}'\n".encode())
    if not wait_until(lambda: len(batch_processes(killed_folder)[2]) == 2, 30, terminal):
        fail("the second batch did not start two encoders")
    os.write(terminal, b"\x1a")
    def suspended():
        convert, runners, encoders = batch_processes(killed_folder)
        states = [state_and_cpu(p)[0] for p in [convert] + runners + encoders]
        return convert is not None and len(encoders) == 2 and all(s == "T" for s in states)
    if not wait_until(suspended, 10, terminal):
        fail("Ctrl-Z did not suspend the second batch")
    convert, runners, encoders = batch_processes(killed_folder)
    os.kill(convert, 9)
    gone = lambda: all(state_and_cpu(p)[0] in ("gone", "Z") for p in runners + encoders)
    if not wait_until(gone, 5, terminal):
        fail("processes of the killed batch are left: " +
             repr([(p, state_and_cpu(p)[0]) for p in runners + encoders]))
    if os.listdir(killed_folder):
        fail(f"the killed batch left {os.listdir(killed_folder)!r}")
finally:
    os.write(terminal, b"exit\n")
    os.close(terminal)
    os.waitpid(pid, 0)
    shutil.rmtree(work)
print("1 passed, 0 failed")
