#!/usr/bin/python3
"""Drives the running window from outside as a person would, with nothing but the screen and the mouse: reads
the window from screenshots (ImageMagick's import, tesseract's words with their boxes), clicks Update with
xdotool, follows the status line through the update and clicks Done. It also checks that the logo shows and
that the window's icon (as xprop reads it) is the one the program carries. For a window that offers no
accessibility bus, such as the Windows program under Wine.

usage: drive_window_ocr.py PID OUTDIR
  PID     the window program's process; the run ends when it has ended after Done
  OUTDIR  where the screenshots go (update-done.png: the window at the end of the update)
Prints what it read; exits 0 when the update went as expected, 1 otherwise."""
import os
import re
import subprocess
import sys
import time

from e2e_support import COURSE, alive, note_status, verdict

TITLE = "Velmar Varud OS Update"
LOGO = "VELMAR"  # the lettering of the logo bitmap
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICON_FILE = os.path.join(TOP, "resources", "appicon.ico")
ICO_TO_PNG = os.path.join(TOP, "dist", "ico-to-png")
IMAGE_OS = "v1.50"
CURRENT_OS = "Your current OS is v1.40."
DONE = "Update completed successfully."
FIND_LIMIT_S = 90  # Wine starts the program, the program finds the instrument
UPDATE_LIMIT_S = 240
EXIT_LIMIT_S = 30
SCALE = 3  # tesseract reads the window's small font far better enlarged


def run(args, timeout=30):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=False)


def normal(text):
    """Lower case, single spaces, no full stops at the ends of words: the status line may wrap, OCR may read a
    line break anywhere and may miss a small dot after a word ("v1.40." read as "v1.40")."""
    return " ".join(word.rstrip(".") for word in text.lower().split())


class Word:
    def __init__(self, text, line, left, top, width, height):
        self.text, self.line = text, line  # line: tesseract's (block, paragraph, line)
        self.left, self.top, self.width, self.height = left, top, width, height

    def centre(self):
        return self.left + self.width // 2, self.top + self.height // 2


class Screen:
    """One reading of the window: its words with their boxes in window coordinates, and its lines."""

    def __init__(self, words):
        self.words = words
        self.lines = []  # texts of the lines, top to bottom
        rows = {}
        for word in words:
            rows.setdefault(word.line, []).append(word)
        for key in sorted(rows, key=lambda k: min(w.top for w in rows[k])):
            self.lines.append(" ".join(w.text for w in sorted(rows[key], key=lambda w: w.left)))
        self.raw = " ".join(self.lines)
        self.text = normal(self.raw)

    def has(self, phrase):
        return normal(phrase) in self.text

    def button(self, label):
        """The word `label` that stands alone on the right of its line: the button beside the status line."""
        candidates = [w for w in self.words if w.text.strip(".") == label]
        return max(candidates, key=lambda w: w.left) if candidates else None


def window_id():
    found = run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(TITLE)}$"])
    ids = found.stdout.split()
    return ids[0] if ids else None


def read_window(wid, shot, ocr_base):
    """Takes a screenshot of the window and reads it."""
    if run(["import", "-window", wid, shot]).returncode != 0:
        return None
    # The red channel alone turns the panel's red into light grey and keeps the black text black; enlarged
    # (smoothly: a threshold would eat the thin strokes of the button's label), the texts stand out for
    # tesseract.
    big = ocr_base + ".png"
    run(["convert", shot, "-channel", "R", "-separate", "+channel", "-resize", f"{SCALE * 100}%", big])
    tsv = run(["tesseract", big, ocr_base, "--psm", "11", "tsv"], timeout=60)
    if tsv.returncode != 0:
        return None
    words = []
    with open(ocr_base + ".tsv", encoding="utf-8") as table:
        next(table, None)
        for row in table:
            cells = row.rstrip("\n").split("\t")
            if len(cells) < 12 or not cells[11].strip() or cells[0] != "5":
                continue
            left, top, width, height = (int(c) // SCALE for c in cells[6:10])
            words.append(Word(cells[11].strip(), (cells[2], cells[3], cells[4]), left, top, width, height))
    return Screen(words)


def click(wid, word):
    x, y = word.centre()
    run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1"])


def window_icons(wid):
    """The window's icons as the window manager gets them (_NET_WM_ICON): {size: [ARGB, ...]}."""
    said = run(["xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON"]).stdout
    if "=" not in said:
        return {}
    values = [int(v) for v in said.split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons.setdefault(width, values[2:2 + width * height])
        values = values[2 + width * height:]
    return icons


def icon_file_pixels(size, out):
    """The 32-bit image of that size in the icon the program carries, as ARGB values."""
    run([ICO_TO_PNG, ICON_FILE, out, str(size)])
    png = os.path.join(out, f"{size}x{size}.png")
    raw = subprocess.run(["convert", png, "rgba:-"], capture_output=True, timeout=30, check=False).stdout
    return [(raw[k + 3] << 24) | (raw[k] << 16) | (raw[k + 1] << 8) | raw[k + 2] for k in range(0, len(raw), 4)]


def same_pixel(shown, carried):
    """ARGB pixels alike as seen: the same opacity and, weighed by it, colours within 2 of 255 (the system
    keeps icons premultiplied, which rounds the colours of translucent pixels and drops those of clear ones)."""
    alpha = shown >> 24
    if alpha != carried >> 24:
        return False
    return all(abs(((shown >> s) & 255) - ((carried >> s) & 255)) * alpha <= 2 * 255 for s in (16, 8, 0))


class Driver:
    def __init__(self, pid, out):
        self.pid = pid
        self.out = out
        self.wid = None
        self.seen = []
        self.failures = []

    def read(self):
        screen = read_window(self.wid, os.path.join(self.out, "window.png"), os.path.join(self.out, "ocr"))
        if screen is None:
            return None
        for phrase in [CURRENT_OS] + COURSE:
            if screen.has(phrase):
                note_status(self.seen, phrase)
        return screen

    def wait(self, limit_s, ready):
        """Reads the window until ready(screen) holds; returns that screen, or None after limit_s."""
        deadline = time.monotonic() + limit_s
        screen = None
        while time.monotonic() < deadline and alive(self.pid):
            if self.wid is None:
                self.wid = window_id()
            if self.wid is not None:
                screen = self.read()
                if screen is not None and ready(screen):
                    return screen
            time.sleep(0.2)
        if screen is not None:
            print("last reading: " + " | ".join(screen.lines), flush=True)
        return None

    def failed(self, text):
        self.failures.append(text)
        return False

    def update(self):
        screen = self.wait(FIND_LIMIT_S, lambda s: s.has(CURRENT_OS) and s.button("Update") is not None)
        if screen is None:
            return self.failed(f"the window did not show {CURRENT_OS!r} beside an Update button")
        print("window: " + " | ".join(screen.lines), flush=True)
        if IMAGE_OS not in screen.text:
            return self.failed(f"the OS line does not read {IMAGE_OS!r}")
        # The logo and the window's icon come from the program's resources.
        if LOGO not in screen.raw:
            self.failed(f"no logo: {LOGO!r} is not on the window")
        icons = window_icons(self.wid)
        expected = icon_file_pixels(32, os.path.join(self.out, "icon"))
        shown = icons.get(32, [])
        differing = sum(not same_pixel(a, b) for a, b in zip(shown, expected))
        if len(shown) != len(expected) or differing:
            self.failed("the window's 32x32 icon is not the one in resources/appicon.ico (window icons: "
                        f"{sorted(icons)}, {differing} of {len(expected)} pixels differ)")
        else:
            print("window icon: the 32x32 image of resources/appicon.ico", flush=True)
        button = screen.button("Update")
        click(self.wid, button)
        print("clicked Update", flush=True)
        # Failures begin with "ERROR: " or "Unexpected"; OCR's readings of lines and frames are lower case.
        failed = lambda s: "ERROR" in s.raw or "Unexpected" in s.raw  # noqa: E731
        screen = self.wait(UPDATE_LIMIT_S, lambda s: s.has(DONE) or failed(s))
        if screen is None:
            return self.failed(f"no {DONE!r} within {UPDATE_LIMIT_S} s")
        if failed(screen):
            return self.failed("the update failed: " + " | ".join(screen.lines))
        os.replace(os.path.join(self.out, "window.png"), os.path.join(self.out, "update-done.png"))
        print("screenshot: " + os.path.join(self.out, "update-done.png"), flush=True)
        # A screenshot every few tenths of a second sees the longer steps; the short ones may pass unseen.
        order = [t for t in COURSE if t in self.seen]
        if [t for t in self.seen if t in COURSE] != order:
            self.failed(f"the course of the update came out of order: {self.seen}")
        # The button keeps its place and now reads Done; the focus frame Wine draws around a clicked button's
        # label can hide the word from OCR, so the click on the same place tells: Done ends the program.
        print("the button reads " + ("Done" if screen.button("Done") else "something OCR could not read"), flush=True)
        click(self.wid, button)
        print("clicked Done", flush=True)
        deadline = time.monotonic() + EXIT_LIMIT_S
        while alive(self.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        if alive(self.pid):
            return self.failed("the program did not end after Done")
        print("the program has ended", flush=True)
        return True


def main():
    pid, out = int(sys.argv[1]), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    driver = Driver(pid, out)
    driver.update()
    return verdict(driver.failures)


if __name__ == "__main__":
    sys.exit(main())
