#!/usr/bin/python3
"""A GTK 3 window showing one picture at the screen's top left (below the entry window of the
end-to-end run): a customer's screenshot for Ostrel's screen-area actions.

usage: image_app.py IMAGE
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

TITLE = "tavrin-e2e-image"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    window = Gtk.Window(title=TITLE)
    window.move(40, 200)
    window.connect("destroy", Gtk.main_quit)
    window.add(Gtk.Image.new_from_file(sys.argv[1]))
    window.connect("map-event", lambda *_: print("mapped", flush=True) or False)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
