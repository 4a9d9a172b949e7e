#!/usr/bin/python3
"""Answers a native dialog of one process through the accessibility bus.

    dialog-button.py PID TITLE press LABEL   clicks the button named LABEL
    dialog-button.py PID TITLE focused       prints the name of the focused button

Waits (up to --timeout seconds) for a dialog of PID named TITLE that shows its
buttons: for "press", until a button named LABEL is there and can be clicked
(its click action needs no keyboard focus); for "focused", until the dialog is
the active window and one of its buttons has the focus, which is the one that
a key such as Return then presses. Prints the dialog's buttons, in order, on stderr when
it gives up, so that a test failure says what was there instead.
"""
import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOG_ROLES = {Atspi.Role.DIALOG, Atspi.Role.ALERT, Atspi.Role.FRAME}


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            yield child


def walk(node, depth=0):
    yield node
    if depth < 40:
        for child in children(node):
            yield from walk(child, depth + 1)


def has(node, state):
    try:
        return node.get_state_set().contains(state)
    except Exception:
        return False


def dialogs(pid, title):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for window in children(app):
            try:
                if window.get_role() in DIALOG_ROLES and window.get_name() == title:
                    yield window
            except Exception:
                continue


def buttons(window):
    found = []
    for node in walk(window):
        try:
            if node.get_role() == Atspi.Role.PUSH_BUTTON and has(node, Atspi.StateType.SHOWING):
                found.append(node)
        except Exception:
            continue
    return found


def ready_dialog(pid, title, active):
    """The showing (and, if asked, active) dialog and its buttons, or (None, [])."""
    for window in dialogs(pid, title):
        if has(window, Atspi.StateType.SHOWING) and (not active or has(window, Atspi.StateType.ACTIVE)):
            found = buttons(window)
            if found:
                return window, found
    return None, []


def names(found):
    return [b.get_name() for b in found]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("title")
    parser.add_argument("what", choices=["press", "focused"])
    parser.add_argument("label", nargs="?")
    parser.add_argument("--timeout", type=float, default=30)
    args = parser.parse_args()
    if args.what == "press" and not args.label:
        parser.error("press needs a label")

    Atspi.init()
    end = time.monotonic() + args.timeout
    seen = []
    while True:
        for shown in dialogs(args.pid, args.title):
            seen = names(buttons(shown)) or seen
        window, found = ready_dialog(args.pid, args.title, active=args.what == "focused")
        if window is not None:
            if args.what == "focused":
                focused = [b for b in found if has(b, Atspi.StateType.FOCUSED)]
                if focused:
                    print(focused[0].get_name())
                    return 0
            else:
                wanted = [b for b in found if b.get_name() == args.label and has(b, Atspi.StateType.SENSITIVE)]
                if wanted:
                    # A GTK button's one action is its click.
                    button = wanted[0]
                    if Atspi.Action.get_n_actions(button) > 0 and Atspi.Action.do_action(button, 0):
                        print(args.label)
                        return 0
        if time.monotonic() > end:
            print(f"no {args.what} {args.label or ''} in a dialog {args.title!r} of {args.pid}; buttons seen: {seen}", file=sys.stderr)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
