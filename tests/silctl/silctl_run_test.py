#!/usr/bin/env python3
"""silctl run as a person uses it, on the private server of test_rig.sh with the
microphone fed a tone that alternates between -6 and -20 dB every half second.

Usage: silctl_run_test.py <silctl> <case>
  keys          under a pseudo-terminal: the full-screen panel names the devices, its
                status line appears and updates, the levels and the microphone's bar
                follow the tone, each key of a table changes what it should, ? shows
                and hides the keys, with the microphone's suppression off the virtual
                microphone carries the microphone's level, q ends it and the shell's
                screen comes back
  interrupt     under a pseudo-terminal, ended by Ctrl-C (the terminal's SIGINT)
  terminate     under a pseudo-terminal, ended by SIGTERM
  end-of-input  stdin and stdout are pipes: plain status lines, ended by closing stdin
Every case: exit code 0 within a bounded time, the terminal's mode as before, the
server's modules as before the run (no virtual device left behind), and the library's
own lines in the log file the run names ($XDG_STATE_HOME/silonnxlib/silctl.log), never
on the terminal.
"""
import fcntl
import math
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time

STATUS = re.compile(
    r"(?:(?P<activity>[^|]+) \| )?"
    r"mic (?P<mic_up>up|down) NS (?P<mic_on>on|off) (?P<mic_pct>\d+)% AEC (?P<aec>on|off) \| "
    r"spk (?P<spk_up>up|down) NS (?P<spk_on>on|off) (?P<spk_pct>\d+)% \| (?P<rate>\d+) kHz \| "
    r"in\s+(?P<mic_db>\S+) vmic\s+(?P<vmic_db>\S+) dB"
    r"(?: \| delay (?P<mic_delay>\d+|--) (?P<spk_delay>\d+|--) ms)?")
ERASE = "\x1b[K"
# Any control sequence: the panel places each row with one.
CONTROL = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|[\r\n]")
METER_ROW = re.compile(r"\s*(?P<label>microphone|virtual mic|applications|speakers)\s+"
                       r"\[(?P<filled>#*)(?P<empty>[. ]*)\]\s+(?P<db>\S+) dB")
ALTERNATE_ON, ALTERNATE_OFF = "\x1b[?1049h", "\x1b[?1049l"
# What the library prints when the default microphone is selected.
LIBRARY_LINE = "input: headset_mic"
METER_FLOOR_DB = -60.0
UP_TIMEOUT = 40      # the start brings both paths up in a few seconds
KEY_TIMEOUT = 5      # a key shows at the next refresh (100 ms)
EXIT_TIMEOUT = 25    # the shutdown takes a few seconds of the library's waits
WATCH_SECONDS = 3    # six loud and six quiet half seconds of the tone
TONE_DB, QUIET_DB = -6.02, -20.0


def fail(message, output=""):
    print("FAIL:", message)
    if output:
        print("--- output (last 3000 characters) ---\n" + output[-3000:])
    sys.exit(1)


def level(text):
    """A measured peak in dB; None for "---" (no meter) and "-inf" (nothing came)."""
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def modules():
    return subprocess.run(["pactl", "list", "short", "modules"], capture_output=True, text=True,
                          check=True).stdout


class Run:
    """silctl run with its output read all the time (a full terminal buffer would
    stall its status line)."""

    def __init__(self, silctl, terminal):
        self.terminal = terminal
        self.text = ""
        if terminal:
            self.master, self.slave = pty.openpty()
            fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 250, 0, 0))
            self.saved_mode = termios.tcgetattr(self.slave)
            # A session of its own with the terminal as its controlling one, so
            # that Ctrl-C reaches it as SIGINT.
            self.proc = subprocess.Popen(
                [silctl, "run"], stdin=self.slave, stdout=self.slave, stderr=self.slave,
                start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
            self.out = self.master
        else:
            self.proc = subprocess.Popen([silctl, "run"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
            self.out = self.proc.stdout.fileno()
        os.set_blocking(self.out, False)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.out], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.out, 65536)
                except (BlockingIOError, OSError):
                    chunk = b""
                if not chunk and not self.terminal:
                    time.sleep(0.05)  # the pipe is closed: the process is ending
                self.text += chunk.decode("utf-8", "replace")

    def pieces(self, since=0):
        """The texts written between control sequences: the rows as drawn."""
        return [p.strip() for p in CONTROL.split(self.text[since:]) if p.strip()]

    def renderings(self, since=0):
        """The status lines in the order shown, as match objects."""
        return [m for m in (STATUS.fullmatch(p) for p in self.pieces(since)) if m]

    def wait_for_row(self, what, predicate, timeout, since=0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.pump(0.1)
            if any(predicate(p) for p in self.pieces(since)):
                return
        fail(f"no row with {what} within {timeout} s", self.text)

    def wait_for(self, what, predicate, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.pump(0.1)
            lines = self.renderings()
            if lines and predicate(lines[-1]):
                return lines[-1]
        fail(f"no status line with {what} within {timeout} s", self.text)

    def key(self, key):
        os.write(self.master, key.encode())

    def wait_exit(self, why):
        end = time.monotonic() + EXIT_TIMEOUT
        while time.monotonic() < end:
            self.pump(0.1)
            code = self.proc.poll()
            if code is not None:
                self.pump(0.2)
                if code != 0:
                    fail(f"exit code {code} after {why}", self.text)
                print(f"exit 0 {EXIT_TIMEOUT - (end - time.monotonic()):.1f} s after {why}")
                return
        self.proc.kill()
        fail(f"still running {EXIT_TIMEOUT} s after {why}", self.text)


def all_up(s):
    """Both paths up, both meters open and the microphone's tone measured."""
    return (s["mic_up"] == "up" and s["spk_up"] == "up" and level(s["mic_db"]) is not None
            and s["vmic_db"] != "---")


def peaks(lines, field, run):
    values = [level(m[field]) for m in lines if level(m[field]) is not None]
    if not values:
        fail(f"no {field} peak measured", run.text)
    return values


def watch(run, seconds):
    start = len(run.text)
    run.pump(seconds)
    return run.renderings(start)


# key, the field it changes, the value expected after it (applied in order).
KEY_TABLE = [
    ("m", "mic_on", "off"),
    ("m", "mic_on", "on"),
    ("-", "mic_pct", "90"),
    ("-", "mic_pct", "80"),
    ("+", "mic_pct", "90"),
    ("s", "spk_on", "off"),
    ("<", "spk_pct", "90"),
    (">", "spk_pct", "100"),
    ("s", "spk_on", "on"),
    ("e", "aec", None),  # flips
    ("e", "aec", None),
]


def check_bars(run, since):
    """Each microphone bar filled as its figure says, at both of the tone's levels."""
    fills = []
    for piece in run.pieces(since):
        m = METER_ROW.fullmatch(piece)
        if not m or m["label"] != "microphone" or level(m["db"]) is None:
            continue
        length = len(m["filled"]) + len(m["empty"])
        share = len(m["filled"]) / length
        want = min(max((level(m["db"]) - METER_FLOOR_DB) / -METER_FLOOR_DB, 0.0), 1.0)
        if abs(share - want) * length > 1.0:
            fail(f"the bar {piece!r} is not filled as its figure says", run.text)
        fills.append(share)
    if not fills:
        fail("no microphone bar drawn", run.text)
    print(f"{len(fills)} microphone bars, filled from {min(fills):.0%} to {max(fills):.0%}")
    loud = (TONE_DB - METER_FLOOR_DB) / -METER_FLOOR_DB
    quiet = (QUIET_DB - METER_FLOOR_DB) / -METER_FLOOR_DB
    if abs(max(fills) - loud) > 0.05 or abs(min(fills) - quiet) > 0.05:
        fail("the microphone's bar does not follow the tone", run.text)


def case_keys(run):
    first = run.wait_for("both paths up and measured", all_up, UP_TIMEOUT)
    print("first:", first.group(0))
    if ALTERNATE_ON not in run.text:
        fail("the panel is not on the terminal's alternate screen", run.text)
    for row in ("Microphone  Headset Mic", "Speakers    Desk Speakers"):
        run.wait_for_row(repr(row), lambda p, row=row: p.startswith(row), KEY_TIMEOUT)
    since = len(run.text)
    lines = watch(run, WATCH_SECONDS)
    check_bars(run, since)
    distinct = {m.group(0) for m in lines}
    mic = peaks(lines, "mic_db", run)
    print(f"{len(lines)} renderings, {len(distinct)} distinct; microphone peaks from {min(mic):.1f} "
          f"to {max(mic):.1f} dB (tone {TONE_DB:.1f} and {QUIET_DB:.1f} dB)")
    if len(distinct) < 2:
        fail("the status line did not update", run.text)
    # Windows of 100 ms lie wholly in loud and in quiet halves: the peaks are
    # the tone's two levels.
    if abs(max(mic) - TONE_DB) > 0.5 or abs(min(mic) - QUIET_DB) > 1.0:
        fail("the microphone's peaks do not follow the tone", run.text)

    for key, field, expected in KEY_TABLE:
        before = run.renderings()[-1]
        want = expected or ("off" if before[field] == "on" else "on")
        others = {k: v for k, v in before.groupdict().items() if k not in (field, "mic_db", "vmic_db", "mic_delay", "spk_delay")}
        run.key(key)
        after = run.wait_for(f"{field} {want} after key {key!r}", lambda s: s[field] == want, KEY_TIMEOUT)
        changed = {k for k, v in others.items() if after[k] != v}
        if changed:
            fail(f"key {key!r} also changed {sorted(changed)}", run.text)
        print(f"key {key!r}: {field} {before[field]} -> {after[field]}")

    # ? puts the keys in place of the devices, and again takes them away.
    since = len(run.text)
    run.key("?")
    run.wait_for_row("the keys", lambda p: p == "m  microphone suppression on/off", KEY_TIMEOUT, since)
    since = len(run.text)
    run.key("?")
    run.wait_for_row("the microphone again", lambda p: p.startswith("Microphone  Headset Mic"), KEY_TIMEOUT,
                     since)
    print("? shows and hides the keys")

    # Suppression off passes the microphone through to the virtual microphone.
    run.key("m")
    run.wait_for("mic_on off", lambda s: s["mic_on"] == "off", KEY_TIMEOUT)
    lines = watch(run, WATCH_SECONDS)
    mic = max(peaks(lines, "mic_db", run))
    virtual = max(peaks(lines, "vmic_db", run))
    print(f"suppression off: peaks microphone {mic:.1f} dB, virtual microphone {virtual:.1f} dB")
    if abs(virtual - mic) > 1.5:
        fail("with suppression off the virtual microphone's level is not the microphone's", run.text)

    run.key("q")
    run.wait_exit("q")
    if run.text.rfind(ALTERNATE_OFF) < run.text.rfind(ALTERNATE_ON):
        fail("the shell's screen did not come back", run.text)


def case_interrupt(run):
    run.wait_for("both paths up and measured", all_up, UP_TIMEOUT)
    run.key("\x03")
    run.wait_exit("Ctrl-C")


def case_terminate(run):
    run.wait_for("both paths up and measured", all_up, UP_TIMEOUT)
    run.proc.send_signal(signal.SIGTERM)
    run.wait_exit("SIGTERM")


def case_end_of_input(run):
    run.wait_for("both paths up and measured", all_up, UP_TIMEOUT)
    start = len(run.text)
    run.pump(2.5)
    lines = run.renderings(start)
    print(f"{len(lines)} plain status lines in 2.5 s")
    if "\r" in run.text or "\x1b" in run.text:
        fail("terminal controls on a pipe", run.text)
    if not 1 <= len(lines) <= 4:
        fail("not one status line a second on a pipe", run.text)
    # The shipped configuration asks for the low-latency pacing; the line
    # carries each path's delay once its streams report one.
    if "pacing in force: low latency" not in run.text:
        fail("the run did not name the pacing in force", run.text)
    both = run.wait_for("both delays reported", lambda s: s["mic_delay"] not in (None, "--")
                        and s["spk_delay"] not in (None, "--"), UP_TIMEOUT)
    delays = (int(both["mic_delay"]), int(both["spk_delay"]))
    print(f"delays shown: microphone {delays[0]} ms, speaker {delays[1]} ms")
    if not all(20 <= d <= 1000 for d in delays):
        fail(f"delays {delays} ms are not a path's", run.text)
    run.proc.stdin.close()
    run.wait_exit("the end of input")


CASES = {"keys": (case_keys, True), "interrupt": (case_interrupt, True),
         "terminate": (case_terminate, True), "end-of-input": (case_end_of_input, False)}


def main(silctl, case):
    body, terminal = CASES[case]
    before = modules()
    run = Run(silctl, terminal)
    try:
        body(run)
    finally:
        if run.proc.poll() is None:
            run.proc.kill()
            run.proc.wait()
    problems = []
    log = os.path.join(os.environ["XDG_STATE_HOME"], "silonnxlib", "silctl.log")
    if f"library output: {log}" not in run.text:
        problems.append(f"the run did not name its log {log}")
    logged = open(log, errors="replace").read() if os.path.exists(log) else ""
    if LIBRARY_LINE not in logged:
        problems.append(f"the log {log} lacks the library's line {LIBRARY_LINE!r}:\n{logged[-2000:]}")
    if LIBRARY_LINE in run.text:
        problems.append("the library's own lines reached the terminal")
    print(f"the log holds {len(logged.splitlines())} lines of the library's, the terminal none")
    if run.terminal and termios.tcgetattr(run.slave) != run.saved_mode:
        problems.append("the terminal's mode was not restored")
    after = modules()
    if after != before:
        problems.append(f"modules before the run:\n{before}after it:\n{after}")
    if problems:
        fail("\n".join(problems), run.text)
    print("terminal mode and modules as before the run")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
