#!/usr/bin/python3
"""One GTK 3 text entry for the end-to-end run: the field a user types into.

The entry may start with a text (a customer's message for the companion's selection actions).
Writes the entry's text to OUT_DIR/text and its marked text (preedit) to OUT_DIR/preedit on every
change, each replaced atomically so the harness never reads half a file, and logs focus and
input-method events to stdout with timestamps.
"""
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

TITLE = "tavrin-e2e-entry"


def log(message):
    print(f"{time.monotonic():.3f} {message}", flush=True)


def write_atomically(path, text):
    scratch = path + ".new"
    with open(scratch, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(scratch, path)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: entry_app.py OUT_DIR [TEXT]")
    out = sys.argv[1]
    write_atomically(os.path.join(out, "text"), "")
    write_atomically(os.path.join(out, "preedit"), "")

    window = Gtk.Window(title=TITLE)
    window.set_default_size(420, 40)
    window.move(40, 40)
    window.connect("destroy", Gtk.main_quit)
    entry = Gtk.Entry()
    window.add(entry)

    def on_changed(widget):
        text = widget.get_text()
        write_atomically(os.path.join(out, "text"), text)
        log(f"text {text!r}")

    def on_preedit(widget, preedit):
        write_atomically(os.path.join(out, "preedit"), preedit)
        log(f"preedit {preedit!r}")

    entry.connect("changed", on_changed)
    entry.connect("preedit-changed", on_preedit)
    entry.connect("focus-in-event", lambda *_: log("focus-in") or False)
    entry.connect("focus-out-event", lambda *_: log("focus-out") or False)
    window.connect("map-event", lambda *_: log("mapped") or False)
    window.connect("notify::is-active", lambda w, _: log(f"is-active {w.is_active()}"))

    if len(sys.argv) == 3:
        entry.set_text(sys.argv[2])  # a customer's message to select
    window.show_all()
    entry.grab_focus()
    log("ready")
    Gtk.main()


if __name__ == "__main__":
    main()
