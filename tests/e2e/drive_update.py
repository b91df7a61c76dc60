#!/usr/bin/python3
"""Drives the running velmar-update from outside, as a screen reader would: reads the window through the
accessibility bus, presses Update, follows the status line through the whole update and presses Done.

usage: drive_update.py PID SCREENSHOT
Prints what it saw; exits 0 when the update went as expected, 1 otherwise."""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

from e2e_support import COURSE, alive, note_status, verdict

CURRENT_OS = "Your current OS is v1.40."
IMAGE_OS = "v1.50"
FIND_LIMIT_S = 30
CONNECT_LIMIT_S = 30
UPDATE_LIMIT_S = 180
EXIT_LIMIT_S = 15


def text_of(accessible):
    # The window wraps the status line to its width: compare the words, not the line breaks.
    return " ".join((accessible.name or "").split())


class Window:
    """The tool's dialog as the accessibility bus shows it."""

    def __init__(self, app):
        self.labels = []
        self.button = None
        self.gauge = None
        self.title = ""
        self._collect(app)

    def _collect(self, node):
        role = node.getRole()
        if role == pyatspi.ROLE_FRAME or role == pyatspi.ROLE_DIALOG:
            self.title = node.name
        elif role == pyatspi.ROLE_LABEL:
            self.labels.append(node)
        elif role == pyatspi.ROLE_PUSH_BUTTON:
            self.button = node
        elif role == pyatspi.ROLE_PROGRESS_BAR:
            self.gauge = node
        for i in range(node.childCount):
            self._collect(node.getChildAtIndex(i))

    def os_line(self):
        return text_of(self.labels[0])

    def status(self):
        return text_of(self.labels[1])

    def button_name(self):
        return self.button.name

    def button_enabled(self):
        return self.button.getState().contains(pyatspi.STATE_SENSITIVE)

    def progress_percent(self):
        # GTK gives the bar's fraction, 0 to 1; other toolkits the value in its range.
        value = self.gauge.queryValue()
        return 100.0 * value.currentValue / value.maximumValue if value.maximumValue else 0.0

    def press(self):
        self.button.queryAction().doAction(0)


def find_window(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            window = Window(app)
            if len(window.labels) >= 2 and window.button is not None and window.gauge is not None:
                return window
    return None


class Driver:
    def __init__(self, pid, screenshot):
        self.pid = pid
        self.screenshot = screenshot
        self.window = None
        self.seen = []  # status texts in the order they appeared
        self.failures = []
        self.step = self.find
        self.deadline = time.monotonic() + FIND_LIMIT_S
        self.max_progress = 0

    def note(self, text):
        note_status(self.seen, text)

    def on_event(self, event):
        try:
            if self.window is not None and event.source.getRole() == pyatspi.ROLE_LABEL:
                if event.source == self.window.labels[1]:
                    self.note(text_of(event.source))
        except Exception:  # an accessible that went away meanwhile
            pass

    def tick(self):
        try:
            done = self.step()
        except Exception as error:  # the window went away, say
            self.failures.append(f"{self.step.__name__}: {error!r}")
            done = True
        if not done and time.monotonic() > self.deadline:
            self.failures.append(f"time limit passed in step {self.step.__name__}")
            done = True
        if done and (self.failures or self.step is None):
            pyatspi.Registry.stop()
            return False
        return True

    def next(self, step, limit_s):
        self.step = step
        self.deadline = time.monotonic() + limit_s
        return False

    def find(self):
        self.window = find_window(self.pid)
        if self.window is None:
            if not alive(self.pid):
                self.failures.append("the tool ended without a window")
                return True
            return False
        print(f"window: {self.window.title!r}, OS line {self.window.os_line()!r}", flush=True)
        if self.window.os_line() != IMAGE_OS:
            self.failures.append(f"OS line reads {self.window.os_line()!r}, not {IMAGE_OS!r}")
            return True
        return self.next(self.connected, CONNECT_LIMIT_S)

    def connected(self):
        self.note(self.window.status())
        if self.window.status() != CURRENT_OS or not self.window.button_enabled():
            return False
        self.seen = []
        self.window.press()
        print("pressed Update", flush=True)
        return self.next(self.updated, UPDATE_LIMIT_S)

    def updated(self):
        self.note(self.window.status())
        self.max_progress = max(self.max_progress, self.window.progress_percent())
        if self.window.status().startswith("ERROR") or "Unexpected" in self.window.status():
            self.failures.append(f"the update failed: {self.window.status()!r}")
            return True
        if not (self.window.button_name() == "Done" and self.window.button_enabled()):
            return False
        missing = [t for t in COURSE if t not in self.seen]
        order = [t for t in self.seen if t in COURSE]
        if missing or order != COURSE:
            self.failures.append(f"course of the update: saw {self.seen}, expected {COURSE}")
        if self.max_progress < 99.5:
            self.failures.append(f"the gauge reached {self.max_progress:.1f} % only")
        # The window sits in the top left corner of an otherwise black screen: keep the window.
        subprocess.run(["import", "-window", "root", "-trim", "+repage", self.screenshot], check=False, timeout=30)
        print(f"screenshot: {self.screenshot}", flush=True)
        self.window.press()
        print("pressed Done", flush=True)
        return self.next(self.closed, EXIT_LIMIT_S)

    def closed(self):
        if alive(self.pid):
            return False
        print("the tool has ended", flush=True)
        self.step = None
        return True


def main():
    pid, screenshot = int(sys.argv[1]), sys.argv[2]
    driver = Driver(pid, screenshot)
    pyatspi.Registry.registerEventListener(driver.on_event, "object:property-change:accessible-name",
                                           "object:text-changed")
    GLib.timeout_add(10, driver.tick)
    pyatspi.Registry.start()
    return verdict(driver.failures)


if __name__ == "__main__":
    sys.exit(main())
