#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A station's side of a short conversation with the running program, for its picture.

The station listens on the program's default remote port, 1001, at HOST; it sends lines, and
presses the program's Send button (the focused control at start) with xdotool, answering what
arrives. At the end it stops listening and presses Send once more, so the ICMP port
unreachable that comes back gives the list an error line. Ten lines or more in all.

   converse.py HOST WINDOW_ID
"""
import socket
import subprocess
import sys
import time

# Each line in before the next, so the list shows them in this order.
PAUSE_S = 0.2


def main():
    host, window = sys.argv[1], sys.argv[2]
    station = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    station.bind((host, 1001))
    station.settimeout(10)

    def say(text):
        station.sendto(text.encode(), (host, 1002))
        time.sleep(PAUSE_S)

    def press_send():
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", "space"],
                       check=True)

    def answer():
        data, _ = station.recvfrom(65536)
        say("got: " + data.decode(errors="replace"))

    say("station 7 online")
    press_send()
    answer()
    say("temperature 21.4 °C")
    say("humidity 48 %")
    say("wind 3 m/s from the west")
    press_send()
    answer()
    say("battery 87 %")
    say("going offline")
    station.close()
    press_send()
    time.sleep(PAUSE_S)


if __name__ == "__main__":
    main()
