#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the running program's window the way a screen reader does, over AT-SPI.

Finds each text box from its label (the label's LABEL_FOR target, which names the label back
with LABELLED_BY and carries the label's words as its name), the Send button and the output
list; then holds a conversation through the accessibility interface alone: presses Send with
the button's action, lets a station on the remote port answer, and reads both lines back as
the list's items. Then more lines than the list shows: its scroll bar appears as the list's
last child, cannot take the focus, lies inside the list, and moving it through its value
brings the first line back into view.

Run inside tests/support/headless-session.sh, which gives it a display, an accessibility bus and a
network namespace of its own:  check_tree.py WRENLOW
"""
import socket
import subprocess
import sys

import pyatspi

from atspi_check import DEADLINE_S, application, check, run_program, wait_for

LABELS = {
    # label text: (enabled, text the box holds at start, None: the local address)
    "Local host:": (False, None),
    "Local port:": (False, "1002"),
    "Remote host:": (True, None),
    "Remote port:": (True, "1001"),
    "Text to send:": (True, "Test message"),
}

def states(node):
    return set(node.getState().getStates())


def related(node, relation):
    for r in node.getRelationSet():
        if r.getRelationType() == relation:
            return [r.getTarget(i) for i in range(r.getNTargets())]
    return []


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def local_addresses():
    out = subprocess.run(["ip", "-4", "-o", "addr", "show"], check=True, capture_output=True,
                         text=True).stdout
    return {line.split()[3].split("/")[0] for line in out.splitlines()}


def main():
    return run_program(sys.argv[1], run)


def run(proc):
    app = application(proc)
    windows = [w for w in app if w.name == "Wrenlow"]
    if not check(len(windows) == 1, f"one top-level named \"Wrenlow\" (found {[w.name for w in app]})"):
        return
    window = windows[0]
    check(window.getRole() == pyatspi.ROLE_FRAME,
          f"the window is a frame named by its caption (is a {window.getRoleName()} named \"{window.name}\")")
    nodes = pyatspi.findAllDescendants(window, lambda n: True)

    addresses = local_addresses()
    host_text = None
    for words, (enabled, start_text) in LABELS.items():
        labels = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL and n.name == words]
        if not check(len(labels) == 1, f"one label \"{words}\" (found {len(labels)})"):
            continue
        label = labels[0]
        targets = related(label, pyatspi.RELATION_LABEL_FOR)
        if not check(len(targets) == 1 and targets[0].getRole() == pyatspi.ROLE_TEXT,
                     f"\"{words}\" labels one text box (labels {[t.getRoleName() for t in targets]})"):
            continue
        box = targets[0]
        name = words.rstrip(":")
        check(box.name == name, f"the box \"{words}\" labels is named \"{name}\" (is \"{box.name}\")")
        back = related(box, pyatspi.RELATION_LABELLED_BY)
        check(len(back) == 1 and back[0].name == words,
              f"the box \"{name}\" says it is labelled by \"{words}\" ({[b.name for b in back]})")
        is_enabled = pyatspi.STATE_ENABLED in states(box)
        check(is_enabled == enabled, f"\"{name}\" is {'enabled' if enabled else 'disabled'}")
        content = text_of(box)
        if start_text is None:
            check(content in addresses,
                  f"\"{name}\" reads \"{content}\", an address of this host {sorted(addresses)}")
            if host_text is None:
                host_text = content
            else:
                check(content == host_text, f"both host boxes read \"{host_text}\" (\"{name}\": \"{content}\")")
        else:
            check(content == start_text, f"\"{name}\" reads \"{start_text}\" (reads \"{content}\")")

    buttons = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Send"]
    lists = [n for n in nodes if n.getRole() == pyatspi.ROLE_LIST]
    if not check(len(buttons) == 1, f"one push button \"Send\" (found {len(buttons)})"):
        return
    if not check(len(lists) == 1, f"one list (found {[n.name for n in lists]})"):
        return
    send, output = buttons[0], lists[0]
    check(pyatspi.STATE_ENABLED in states(send), "\"Send\" is enabled")
    check(output.name != "", f"the list has a name (\"{output.name}\")")
    check(pyatspi.STATE_FOCUSABLE not in states(output), "the list cannot take the focus")
    check(output.childCount == 0, f"the list starts empty ({output.childCount} items)")
    if host_text is None:
        return

    # A station where the program sends by default: the remote port, 1001, on this host.
    station = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    station.bind((host_text, 1001))
    station.settimeout(DEADLINE_S)
    actions = send.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if not check("Press" in names, f"\"Send\" offers the action Press ({names})"):
        return
    actions.doAction(names.index("Press"))
    payload, sender = station.recvfrom(65536)
    check(payload == b"Test message", f"pressing Send through AT-SPI sent {payload!r}")
    station.sendto(b"ok", sender)

    expected = [f"{host_text}[1001]<<Test message", f"{host_text}[1001]>>ok"]
    wait_for("two lines in the list", lambda: output.childCount >= 2)
    items = [output.getChildAtIndex(i) for i in range(output.childCount)]
    check([i.name for i in items] == expected,
          f"the list's items read {expected} (read {[i.name for i in items]})")
    check(all(i.getRole() == pyatspi.ROLE_LIST_ITEM for i in items),
          f"the list's items are list items ({[i.getRoleName() for i in items]})")
    check_scroll_bar(output, station, sender)


def showing(node):
    return pyatspi.STATE_SHOWING in states(node)


def check_scroll_bar(output, station, sender):
    bars = [c for c in output if c is not None and c.getRole() == pyatspi.ROLE_SCROLL_BAR]
    check(not bars, f"no scroll bar while two lines fit ({len(bars)} found)")
    lines = 30
    for i in range(2, lines):
        station.sendto(f"line {i + 1}".encode(), sender)
    wait_for(f"{lines} lines in the list", lambda: output.childCount > lines)
    last = output.getChildAtIndex(output.childCount - 1)
    if not check(last.getRole() == pyatspi.ROLE_SCROLL_BAR,
                 f"the list's last child is a scroll bar (is {last.getRoleName()})"):
        return
    check(pyatspi.STATE_FOCUSABLE not in states(last), "the scroll bar cannot take the focus")
    outer = output.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    inner = last.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check(outer.x <= inner.x and inner.x + inner.width <= outer.x + outer.width
          and outer.y <= inner.y and inner.y + inner.height <= outer.y + outer.height,
          f"the scroll bar {inner.x},{inner.y} {inner.width}x{inner.height} lies inside the list "
          f"{outer.x},{outer.y} {outer.width}x{outer.height}")

    first, newest = output.getChildAtIndex(0), output.getChildAtIndex(lines - 1)
    check(newest.name.endswith(f">>line {lines}"), f"the newest item reads line {lines} ({newest.name!r})")
    wait_for("the newest line in view", lambda: showing(newest))
    check(not showing(first), "following the newest line, the first is out of view")
    value = last.queryValue()
    check(value.maximumValue > value.minimumValue and value.currentValue == value.maximumValue,
          f"the scroll bar stands at its end ({value.currentValue} of {value.minimumValue}..{value.maximumValue})")
    value.currentValue = value.minimumValue
    wait_for("the first line in view after scrolling to the top", lambda: showing(first))
    check(not showing(newest), "scrolled to the top, the newest line is out of view")


if __name__ == "__main__":
    sys.exit(main())
