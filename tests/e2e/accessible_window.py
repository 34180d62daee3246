#!/usr/bin/python3
"""What a screen reader learns of the running window over AT-SPI.

names: prints "ROLE | NAME | DESCRIPTION" for every control of the application veltrano.
watch-bar SECONDS: prints each description the progress bar takes, as it changes.
watch-focus SECONDS: prints "ROLE | NAME" of each control that takes the focus, as a screen
reader hears it (menus are windows of their own, not in the application's tree).
"""
import sys
import time

import pyatspi


def application(name, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    sys.exit(f"no application {name} on the accessibility bus")


def role(control):
    """The control's role by its AT-SPI constant, "push button" for ROLE_PUSH_BUTTON: the
    role's names change between at-spi2-core releases (2.56 calls it "button")."""
    constant = str(pyatspi.Role(int(control.getRole())))
    return constant.removeprefix("ROLE_").replace("_", " ").lower()


def controls(node):
    yield node
    for child in node:
        if child is not None:
            yield from controls(child)


def watch_focus(seconds):
    from gi.repository import GLib

    def focused(event):
        if event.detail1 == 1:
            print(f"{role(event.source)} | {event.source.name}", flush=True)

    pyatspi.Registry.registerEventListener(focused, "object:state-changed:focused")
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    pyatspi.Registry.start()


def main():
    app = application("veltrano")
    if sys.argv[1] == "watch-focus":
        watch_focus(float(sys.argv[2]))
        return
    if sys.argv[1] == "names":
        for control in controls(app):
            print(f"{role(control)} | {control.name} | {control.description}")
        return
    bar = next(c for c in controls(app) if role(c) == "progress bar")
    seen = None
    deadline = time.time() + float(sys.argv[2])
    while time.time() < deadline:
        text = bar.description
        if text != seen:
            print(text, flush=True)
            seen = text
        time.sleep(0.05)


main()
