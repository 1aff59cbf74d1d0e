#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the screen reader with its debug log written a line at a time, so that a check can read
what it speaks as it speaks it:  run_orca.py LOG [ORCA-ARG...]"""
import builtins
import runpy
import sys

log = sys.argv[1]
opened = builtins.open


def line_buffered(file, mode="r", buffering=-1, *args, **kwargs):
    if file == log and "w" in mode:
        buffering = 1
    return opened(file, mode, buffering, *args, **kwargs)


builtins.open = line_buffered
sys.argv = ["orca", "--debug", "--debug-file", log, *sys.argv[2:]]
runpy.run_path("/usr/bin/orca", run_name="__main__")
