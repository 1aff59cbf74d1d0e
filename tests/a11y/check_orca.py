#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the program under a real screen reader and checks what the reader says.

The reader speaks into a speech server whose dummy module makes no sound; what it would have
said is in its debug log, one SPEECH OUTPUT line per utterance. Keys come from xdotool in the
reader's desktop layout, datagrams from a station on loopback. Checks, in order:
- a datagram that arrives is spoken without the user moving;
- Send to a port where nobody listens: the sent line and the error line are spoken;
- flat review reaches a row of the list, not only the box of controls beside it;
- the find field selects a line (selected on the bus too), which is spoken with when it came and
  its bytes; the Menu key opens that line's menu, whose items are spoken;
- a flood of 10,000 lines queued at once is told in announcements at least half a second apart
  that together count every line, the last naming the newest.

Run inside tests/support/headless-session.sh:  check_orca.py WRENLOW RUN_ORCA
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi

from atspi_check import DEADLINE_S, check, failures

FLOOD = 10000


class Speech:
    """The reader's utterances as it logs them, read as they come."""
    # The utterance, then the voice it is spoken in.
    LINE = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*)'\s*\[?\{.*$")

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = ""
        self.said = []  # (seconds of the day, words)

    def poll(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as log:
                log.seek(self.offset)
                chunk = log.read()
                self.offset = log.tell()
        except FileNotFoundError:
            return
        lines = (self.partial + chunk).split("\n")
        self.partial = lines.pop()
        for line in lines:
            found = self.LINE.match(line)
            if found:
                h, m, s, words = found.groups()
                self.said.append((int(h) * 3600 + int(m) * 60 + float(s), words))

    def mark(self):
        self.poll()
        return len(self.said)

    def wait_for(self, what, probe, since=0, deadline=DEADLINE_S):
        """The first utterance after `since` for which probe holds, or None."""
        end = time.monotonic() + deadline
        while True:
            self.poll()
            for when, words in self.said[since:]:
                if probe(words):
                    return words
            if time.monotonic() > end:
                check(False, f"the reader said {what} (it said {[w for _, w in self.said[since:]][-12:]})")
                return None
            time.sleep(0.05)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "150", *names], check=True, timeout=DEADLINE_S)


def flat_review_reaches(speech, is_row):
    """Enters flat review and goes to its first line, up to a few times, until what the reader
    says there is a row (`is_row` of its words); leaves flat review and returns the words, or
    None."""
    since = speech.mark()
    key("KP_Subtract")
    speech.wait_for("that flat review began", lambda w: "flat review" in w.lower(), since)
    reached = None
    for _ in range(8):
        before = speech.mark()
        key("KP_Home")
        speech.wait_for("a line of the window", lambda w: True, before, deadline=10)
        speech.poll()
        reached = next((w for _, w in speech.said[before:] if is_row(w)), None)
        if reached:
            break
    key("KP_Subtract")
    return reached


def wait_for_window_manager():
    """A window mapped before the manager runs never gets the focus."""
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                               text=True, timeout=DEADLINE_S)
        if "window id" in found.stdout:
            return
        time.sleep(0.05)
    check(False, "the window manager started")


def reader_session(program, run_orca, body, customizations=""):
    """Starts a window manager, the program and the reader in a home of their own, waits until
    the reader has met the window, runs body(wrenlow, speech, log_path) and ends them all; the
    exit status of a check script."""
    home = tempfile.mkdtemp(prefix="wrenlow-orca.")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    os.makedirs(f"{home}/config/speech-dispatcher")
    with open(f"{home}/config/speech-dispatcher/speechd.conf", "w") as conf:
        conf.write('AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\n')
    if customizations:
        os.makedirs(f"{home}/data/orca")
        with open(f"{home}/data/orca/orca-customizations.py", "w") as custom:
            custom.write(customizations)
    log = f"{home}/orca.log"
    started = []
    try:
        # A window manager gives the window the focus as a desktop does.
        if shutil.which("openbox"):
            started.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            wait_for_window_manager()
        wrenlow = subprocess.Popen([program], env=env)
        started.append(wrenlow)
        time.sleep(0.5)
        # The reader kills, or refuses to start beside, every process of this user named orca
        # that it can see: in a process namespace of its own it sees none of the readers that
        # other test runs on the machine start.
        started.append(subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                                         "/usr/bin/python3", run_orca, log, "--replace"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        speech = Speech(log)
        if speech.wait_for("the window's name", lambda w: w.startswith("Wrenlow frame")) is None:
            return 1
        if speech.wait_for("the focused button", lambda w: w.startswith("Send push button")) is None:
            return 1
        body(wrenlow, speech, log)
        check(wrenlow.poll() is None, "the program still runs")
    finally:
        for proc in reversed(started):
            proc.kill()
            proc.wait()
        if os.environ.get("WRENLOW_KEEP_ORCA_LOG"):
            shutil.copy(log, os.environ["WRENLOW_KEEP_ORCA_LOG"])
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print(f"FAILED: {len(failures)} problem(s)")
        return 1
    print("PASSED")
    return 0


def main():
    program, run_orca = sys.argv[1], sys.argv[2]
    return reader_session(program, run_orca, lambda wrenlow, speech, _: run(wrenlow, speech))


def found_row(pid, name):
    """The list's row that says `name`, as the bus has it."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            lists = pyatspi.findAllDescendants(app, lambda n: n.getRole() == pyatspi.ROLE_LIST)
            for row in (lists[0] if lists else []):
                if row is not None and name in row.name:
                    return row
    return None


def find(wrenlow, speech, station, prefix):
    # Bytes the text cannot show, so that the description holds them as hex.
    since = speech.mark()
    station.sendto(b"findme \x01\xff", ("127.0.0.1", 1002))
    speech.wait_for("the line to find", lambda w: prefix + "findme" in w, since)

    key("ctrl+f")
    time.sleep(1)  # the field has the focus
    since = speech.mark()
    subprocess.run(["xdotool", "type", "--delay", "150", "findme"], check=True, timeout=DEADLINE_S)
    # When it came, then its bytes: what a sighted user's tool tip shows.
    described = re.compile(re.escape(prefix) + r"findme.*\d\d:\d\d:\d\d\.\d\d\d.*66 69 6e 64 6d 65 20 01 +ff")
    said = speech.wait_for("the found line with its description", lambda w: described.search(w), since)
    check(said is not None, f"the found line is spoken with its time and bytes ({said!r})")

    end = time.monotonic() + DEADLINE_S
    row = None
    while time.monotonic() < end:
        row = found_row(wrenlow.pid, prefix + "findme")
        if row is not None and row.getState().contains(pyatspi.STATE_SELECTED):
            break
        time.sleep(0.1)
    check(row is not None and row.getState().contains(pyatspi.STATE_SELECTED),
          f"the found row is selected on the bus ({row.name if row else None!r})")

    since = speech.mark()
    key("Menu")
    said = speech.wait_for("the row menu's item", lambda w: "Copy line" in w, since)
    check(said is not None, f"the Menu key's menu is spoken ({said!r})")
    since = speech.mark()
    key("Down")
    said = speech.wait_for("the next item", lambda w: "Copy bytes as hex" in w, since)
    check(said is not None, f"moving in the menu speaks its items ({said!r})")
    key("Escape")
    time.sleep(0.5)
    key("Escape")


def run(wrenlow, speech):
    station = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    station.bind(("127.0.0.1", 0))
    prefix = f"127.0.0.1[{station.getsockname()[1]}]>>"

    since = speech.mark()
    station.sendto(b"arrival check", ("127.0.0.1", 1002))
    said = speech.wait_for("the arrival", lambda w: prefix + "arrival check" in w, since)
    if said is not None:
        check(said.startswith("notification"), f"the arrival is told as a notification ({said!r})")

    # The focus starts on Send; nobody listens on the remote port.
    since = speech.mark()
    key("space")
    speech.wait_for("the sent line", lambda w: "<<Test message" in w, since)
    said = speech.wait_for("the error line", lambda w: "Nobody receives at" in w, since)
    # Both usually come within one announcement; the error then goes first.
    if said is not None and "<<Test message" in said:
        check(said.index("Nobody receives at") < said.index("<<Test message"),
              f"the error line is told before the sent line ({said!r})")

    reached = flat_review_reaches(speech, lambda w: prefix + "arrival check" in w or "<<Test message" in w
                                  or "Nobody receives at" in w)
    check(reached is not None, f"flat review reaches a row of the list ({reached!r})")

    find(wrenlow, speech, station, prefix)

    since = speech.mark()
    os.kill(wrenlow.pid, signal.SIGSTOP)
    try:
        for i in range(FLOOD):
            station.sendto(f"flood {i}".encode(), ("127.0.0.1", 1002))
    finally:
        os.kill(wrenlow.pid, signal.SIGCONT)
    newest = f"{prefix}flood {FLOOD - 1}"
    speech.wait_for("the flood's newest line", lambda w: w.endswith(newest + "."), since, deadline=60)
    time.sleep(1.5)  # an announcement after the last would break the count
    speech.poll()
    told = [(when, words) for when, words in speech.said[since:] if words.startswith("notification ")]
    counted = 0
    for _, words in told:
        many = re.match(r"notification (\d+) lines; the last: ", words)
        counted += int(many.group(1)) if many else 1
    check(counted == FLOOD, f"the flood's announcements count {FLOOD} lines ({counted} in {len(told)})")
    gaps = [later[0] - earlier[0] for earlier, later in zip(told, told[1:])]
    check(len(told) >= 1 and all(gap >= 0.5 for gap in gaps),
          f"at most one announcement a second ({len(told)}, apart by {[round(g, 2) for g in gaps]} s)")
    check(told and told[-1][1].endswith(newest + "."), f"the last announcement names {newest!r}")


if __name__ == "__main__":
    sys.exit(main())
