#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the running program's window the way a screen reader does, over AT-SPI.

Finds each text box from its label (the label's LABEL_FOR target, which names the label back
with LABELLED_BY and carries the label's words as its name), the Send button and the output
list; then holds a conversation through the accessibility interface alone: presses Send with
the button's action, lets a station on the remote port answer, and reads both lines back as
the list's items, with their descriptions (when each came, and the bytes of a datagram whose
text does not show them) and their actions (the row menu's). Then more lines than the list
shows: the list's children are the rows in view, and its scroll bar appears beside it, under
the list's parent, cannot take the focus, lies inside the list, and moving it through its
value brings the first line back into view.

Run inside tests/support/headless-session.sh, which gives it a display, an accessibility bus and a
network namespace of its own:  check_tree.py WRENLOW
"""
import re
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
    frames = [n for n in nodes if n.getRole() == pyatspi.ROLE_FRAME]
    check(not frames, f"the window holds no other frame, which a screen reader takes for a window "
                      f"({[f.name for f in frames]})")
    panels = [n for n in window if n is not None and n.getRole() == pyatspi.ROLE_PANEL]
    check(len(panels) == 1 and any(c.getRole() == pyatspi.ROLE_PUSH_BUTTON for c in panels[0]),
          f"the box around the controls is a panel in the window ({[c.getRoleName() for c in window]})")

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
        claims = {pyatspi.STATE_ENABLED, pyatspi.STATE_SENSITIVE, pyatspi.STATE_EDITABLE,
                  pyatspi.STATE_FOCUSABLE}
        said = {pyatspi.stateToString(s) for s in states(box) & claims}
        expected = {pyatspi.stateToString(s) for s in claims} if enabled else set()
        check(said == expected, f"\"{name}\" says {sorted(expected)} of {sorted(pyatspi.stateToString(s) for s in claims)} "
                                f"(says {sorted(said)})")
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
    check_details(output, station, sender, host_text)
    check_scroll_bar(output, station, sender)


# When the line was listed and, for a line with a datagram, its length.
TIME = re.compile(r"^(\d{4}-\d{2}-\d{2} )?\d{2}:\d{2}:\d{2}\.\d{3}(, \d+ bytes?)?$")


def action_names(node):
    actions = node.queryAction()
    return [actions.getName(i) for i in range(actions.nActions)]


def check_details(output, station, sender, host_text):
    """What the rows' tool tips say beyond the text reaches a screen reader as each item's
    description, and the row menu's actions are the item's actions."""
    sent, received = output.getChildAtIndex(0), output.getChildAtIndex(1)
    for item, length in ((sent, len(b"Test message")), (received, len(b"ok"))):
        check(TIME.match(item.description) is not None and item.description.endswith(f", {length} bytes"),
              f"the item {item.name!r} is described by when it was listed and its length (\"{item.description}\")")
    station.sendto(b"\xff\xfeok\x00", sender)
    wait_for("three lines in the list", lambda: output.childCount >= 3)
    broken = output.getChildAtIndex(2)
    lines = broken.description.split("\n")
    dump = "0000  ff fe 6f 6b 00".ljust(56) + "|..ok.|"
    check(len(lines) == 2 and TIME.match(lines[0]) is not None and lines[0].endswith(", 5 bytes") and lines[1] == dump,
          f"broken UTF-8 is described by its time and its bytes ({broken.description!r})")
    check(broken.name == f"{host_text}[1001]>>\ufffd\ufffdok\x00".replace("\x00", "<U+0000>"),
          f"the broken datagram's item reads its text ({broken.name!r})")
    check(action_names(sent) == ["Copy line", "Copy bytes as hex", "Copy all lines", "Save lines…"],
          f"a sent line's item offers the row menu's actions ({action_names(sent)})")
    check(action_names(received) == ["Copy line", "Copy bytes as hex", "Copy all lines", "Save lines…"],
          f"a received line's item offers the row menu's actions ({action_names(received)})")


def showing(node):
    return pyatspi.STATE_SHOWING in states(node)


def check_scroll_bar(output, station, sender):
    def bars():
        return [n for n in pyatspi.findAllDescendants(output.parent, lambda n: n.getRole() == pyatspi.ROLE_SCROLL_BAR)]
    check(not [c for c in output if c is not None and c.getRole() == pyatspi.ROLE_SCROLL_BAR],
          "the list has no scroll bar among its children")
    check(not any(showing(b) for b in bars()), "no scroll bar shows while the lines fit")
    lines = 30
    for i in range(output.childCount, lines):
        station.sendto(f"line {i + 1}".encode(), sender)
    wait_for(f"line {lines} as the list's last child",
             lambda: output.childCount and output.getChildAtIndex(output.childCount - 1).name.endswith(f">>line {lines}"))
    # It hangs there hidden while the lines fit, and shows once they do not.
    wait_for("a scroll bar beside the list, showing", lambda: any(showing(b) for b in bars()))
    in_view = output.childCount
    names = [output.getChildAtIndex(i).name for i in range(in_view)]
    expected = [f">>line {n}" for n in range(lines - in_view + 1, lines + 1)]
    check(1 < in_view < lines and all(name.endswith(e) for name, e in zip(names, expected)),
          f"the list's children are the rows in view, the newest last: {expected[0]!r}..{expected[-1]!r} "
          f"({in_view} of {lines}: {names[:1]}..{names[-1:]})")
    check(all(output.getChildAtIndex(i).getRole() == pyatspi.ROLE_LIST_ITEM for i in range(in_view)),
          "every child of the list is a list item")
    found = bars()
    if not check(len(found) == 1, f"one scroll bar beside the list ({len(found)} found)"):
        return
    last = found[0]
    check(last.parent == output.parent, f"the scroll bar hangs beside the list (under {last.parent.getRoleName()})")
    check(pyatspi.STATE_FOCUSABLE not in states(last), "the scroll bar cannot take the focus")
    outer = output.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    inner = last.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check(outer.x <= inner.x and inner.x + inner.width <= outer.x + outer.width
          and outer.y <= inner.y and inner.y + inner.height <= outer.y + outer.height,
          f"the scroll bar {inner.x},{inner.y} {inner.width}x{inner.height} lies inside the list "
          f"{outer.x},{outer.y} {outer.width}x{outer.height}")

    newest = output.getChildAtIndex(in_view - 1)
    check(newest.name.endswith(f">>line {lines}"), f"the newest item reads line {lines} ({newest.name!r})")
    wait_for("the newest line in view", lambda: showing(newest))
    value = last.queryValue()
    check(value.maximumValue > value.minimumValue and value.currentValue == value.maximumValue,
          f"the scroll bar stands at its end ({value.currentValue} of {value.minimumValue}..{value.maximumValue})")
    value.currentValue = value.minimumValue
    first = wait_for("the first line in view after scrolling to the top",
                     lambda: output.childCount and output.getChildAtIndex(0).name.endswith("<<Test message") and output.getChildAtIndex(0))
    check(showing(first), "scrolled to the top, the first row shows")
    check(not showing(newest), "scrolled to the top, the newest line is out of view")
    names = [output.getChildAtIndex(i).name for i in range(output.childCount)]
    check(newest.name not in names, f"nor is it among the children ({names[-1:]})")


if __name__ == "__main__":
    sys.exit(main())
