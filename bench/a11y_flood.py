#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real window under a flood, with and without a live screen-reader listener.

For each of the two, the highest paced rate at which every datagram of a round is listed in
order (a doubling then halving search), and the share listed of 200,000 datagrams at
50,000/s; the figure that counts is the ratio of the lossless rates, measured in the same run,
rounds of the two alternating. The listener is a pyatspi process registered for the list's
children-changed events, as a screen reader is.

Run inside tests/support/headless-session.sh (display, accessibility bus, network namespace):
  a11y_flood.py --bin-dir DIR [--smoke] [--log-dir DIR]
Prints a Markdown table; exits 1 when the ratio is below the goal (not in --smoke).
"""
import argparse
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

GOAL_RATIO = 0.9
PORT = 1002
IDLE_MS = 300
SECONDS_A_ROUND = 2.0
PLAN = "1:16:1:64:40000"  # seed:size:sources:chunk:first source port, as the driver's sustained stage

LISTENER = r"""
import sys, pyatspi
count = 0
def on_event(event):
    global count
    count += 1
pyatspi.Registry.registerEventListener(on_event, "object:children-changed")
print("listening", flush=True)
try:
    pyatspi.Registry.start()
finally:
    print(f"events={count}", flush=True)
"""


class Receiver:
    def __init__(self, bin_dir, log_dir, tag):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.log = open(os.path.join(log_dir, f"window_receiver.{tag}.log"), "w")
        self.proc = subprocess.Popen([os.path.join(bin_dir, "window_receiver")], env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        ready = self.expect("ready", 20)
        if "bound=1" not in ready:
            raise SystemExit(f"a11y_flood: the window did not bind port {PORT}: {ready!r}")

    def expect(self, word, timeout_s):
        end = time.monotonic() + timeout_s
        while time.monotonic() < end:
            readable, _, _ = select.select([self.proc.stdout], [], [], max(0.0, end - time.monotonic()))
            if not readable:
                break
            line = self.proc.stdout.readline()
            if not line:
                break
            if line.startswith(word):
                return line.strip()
        raise SystemExit(f"a11y_flood: no {word!r} line from the window")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def close(self):
        try:
            self.send("quit")
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def key_values(line):
    return dict(part.split("=", 1) for part in line.split() if "=" in part)


def blast(bin_dir, count, rate):
    out = subprocess.run([os.path.join(bin_dir, "blaster"), "--to", f"127.0.0.1:{PORT}", "--count", str(count),
                          "--rate", str(int(rate)), "--plan", PLAN], capture_output=True, text=True, check=True)
    return key_values(out.stdout)


def round_(receiver, bin_dir, count, rate):
    receiver.send(f"arm {count} {PLAN}")
    receiver.expect("armed", 10)
    sent = blast(bin_dir, count, rate)
    receiver.send(f"end {IDLE_MS}")
    result = key_values(receiver.expect("result", 180))
    received = int(result.get("received", 0))
    lossless = received == int(sent.get("sent", -1)) and result.get("in_order") == "1"
    return lossless, received, float(sent.get("rate", 0))


def start_listener(log_dir):
    log = open(os.path.join(log_dir, "listener.log"), "w")
    proc = subprocess.Popen([sys.executable, "-c", LISTENER], stdout=subprocess.PIPE, stderr=log, text=True)
    if proc.stdout.readline().strip() != "listening":
        raise SystemExit("a11y_flood: the listener did not start")
    return proc, log


def stop_listener(listener):
    proc, log = listener
    # An interrupt ends the listener's loop, which then says how many events it heard.
    proc.send_signal(signal.SIGINT)
    try:
        out, _ = proc.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    log.close()
    return key_values(out).get("events", "?")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--log-dir")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    log_dir = args.log_dir or tempfile.mkdtemp(prefix="wrenlow-a11y-bench.")
    os.makedirs(log_dir, exist_ok=True)
    print(f"Logs: {log_dir}", file=sys.stderr)

    modes = ["no listener", "live listener"]
    start_rate = 10000
    steps = 2 if args.smoke else 8
    fixed = (20000, 5000) if args.smoke else (200000, 50000)

    best = {m: 0.0 for m in modes}
    lost_at = {m: None for m in modes}
    # Past one sending thread's limit the rounds measure the sender, not the window.
    capped = {m: False for m in modes}
    trail = {m: [] for m in modes}
    share = {}
    events = {m: 0 for m in modes}

    # Each round gets a window of its own (only one may bind the port), with the listener
    # registered before it starts; rounds of the two modes alternate, so that the noise of a
    # shared machine falls on both alike.
    def run(mode, count, rate):
        listener = start_listener(log_dir) if mode == "live listener" else None
        receiver = None
        try:
            receiver = Receiver(args.bin_dir, log_dir, mode.replace(" ", "-"))
            # The bridge starts sending once it has heard of the listener.
            time.sleep(1.0)
            return round_(receiver, args.bin_dir, count, rate)
        finally:
            if receiver is not None:
                receiver.close()
            if listener is not None:
                heard = stop_listener(listener)
                events[mode] += int(heard) if heard.isdigit() else 0

    for step in range(steps):
        for m in modes:
            if capped[m]:
                continue
            if lost_at[m] is None:
                if step > 0 and best[m] == 0:
                    continue
                rate = start_rate * 2 ** step
            else:
                low, high = best[m], lost_at[m]
                if high - low <= max(low * 0.05, 1000):
                    continue
                rate = (low + high) / 2
            count = max(1000, int(rate * (0.5 if args.smoke else SECONDS_A_ROUND)))
            ok, received, sent_rate = run(m, count, rate)
            trail[m].append(f"{sent_rate / 1000:.0f}k {'✓' if ok else '✗'}")
            print(f"{m}: {rate:.0f}/s asked, {sent_rate:.0f}/s sent, {received}/{count} "
                  f"{'lossless' if ok else 'LOSS'}", file=sys.stderr)
            if ok:
                best[m] = max(best[m], sent_rate)
                capped[m] = sent_rate < 0.9 * rate
            else:
                lost_at[m] = sent_rate
    for m in modes:
        _, received, _ = run(m, fixed[0], fixed[1])
        share[m] = received / fixed[0]

    ratio = best["live listener"] / best["no listener"] if best["no listener"] else 0.0
    print(f"### Accessibility: highest lossless rate with a live AT-SPI listener (16-byte datagrams, "
          f"{SECONDS_A_ROUND:.1f} s a step), and {fixed[0]:,} datagrams at {fixed[1]:,}/s")
    print()
    print("| Listener | highest lossless rate | steps | listed at the fixed rate | events heard |")
    print("|---|---|---|---|---|")
    for m in modes:
        heard = f"{events[m]:,}" if m == "live listener" else "–"
        limit = " (sender's limit)" if capped[m] else ""
        print(f"| {m} | {'≥ ' if capped[m] else ''}{best[m]:,.0f}/s | {' '.join(trail[m])}{limit} | "
              f"{share[m] * 100:.1f} % | {heard} |")
    print()
    print(f"Ratio, live listener to none: {ratio:.2f} (goal ≥ {GOAL_RATIO})")
    if events["live listener"] == 0:
        print("a11y_flood: the listener heard no event, so the figures say nothing", file=sys.stderr)
        return 1
    if not args.smoke and ratio < GOAL_RATIO:
        print("goal missed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
