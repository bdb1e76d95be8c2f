#!/usr/bin/python3
"""A desktop portal for Ostrel's tests: org.freedesktop.portal.Screenshot on a private session bus,
in the shapes the real one has. The call returns the Request object's handle at once, built from
the caller's unique name and its handle_token; the answer comes later as
org.freedesktop.portal.Request.Response(u response, a{sv} results) from that object, which takes
Close() and then answers nothing. The interface has a "version" property.

The mode, set with org.tavrin.test.FakePortal.SetMode(s), picks the answer:

  picture       0, "uri" a PNG's file URI escaped as GLib writes it (a space and Cyrillic in it)
  picture-raw   0, "file://" and the same path unescaped, as one backend builds it
  old-path      0 with the picture, on a handle of the portal's own choosing (portals before 0.9)
  cancel        1: the user closed the dialog
  other         2: ended another way
  silent        no answer ever
  http          0, "uri" https://example.com/shot.png
  uri-bytes     0, "uri" the picture's path as bytes, not a string
  not-picture   0, the URI of a text file
  huge-file     0, the URI of a 300 MB sparse file
  huge-picture  0, the URI of a PNG whose header says 100000×100000
  impostor      another connection sends 0 with the picture to the request's path, once to all and
                once to the caller alone; then the portal sends 1
  other-token   the portal sends 0 with the picture for another token of the caller's; then 1

Closed() answers the request paths Close() was called on; LastOptions() the options of the last
Screenshot call.

Usage: fake_screenshot_portal.py BUS_ADDRESS DIR  (files go into DIR; "ready" is printed once the
portal's name is taken)
"""
import os
import pathlib
import struct
import sys
import zlib

import dbus
import dbus.bus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENSHOT = "org.freedesktop.portal.Screenshot"
REQUEST = "org.freedesktop.portal.Request"
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "org.tavrin.test.FakePortal"
CONTROL_PATH = "/org/tavrin/test/FakePortal"
ANSWER_DELAY_MS = 50
PICTURE_WIDTH, PICTURE_HEIGHT = 40, 20


def png(width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def write_files(folder):
    """The fixture files: a picture red on the left half and blue on the right, and the rest."""
    pictures = folder / "Изображения"
    pictures.mkdir(exist_ok=True)
    picture = pictures / "Screenshot from 2026-05-01 10-00-00.png"
    half = PICTURE_WIDTH // 2
    row = b"\xff\x00\x00" * half + b"\x00\x00\xff" * (PICTURE_WIDTH - half)
    picture.write_bytes(png(PICTURE_WIDTH, PICTURE_HEIGHT, [row] * PICTURE_HEIGHT))
    text = folder / "notes.png"
    text.write_text("not a picture\n")
    huge = folder / "huge.png"
    with open(huge, "wb") as out:
        out.truncate(300 << 20)
    # A header that says 100000×100000 over one row of data: a reader that trusted it would ask for
    # 40 GB before finding the data short.
    bomb = folder / "bomb.png"
    bomb.write_bytes(png(100000, 100000, [b"\0\0\0" * 100000]))
    return {"picture": picture, "text": text, "huge": huge, "bomb": bomb}


class Request(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.portal.closed.append(self.path)
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


def uri_results(uri):
    return {"uri": dbus.String(uri, variant_level=1)}


class Portal(dbus.service.Object):
    def __init__(self, bus, address, files):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.address = address
        self.files = files
        self.mode = "picture"
        self.closed = []
        self.last_options = {}
        self.counter = 0

    # ---- the portal ----

    @dbus.service.method(SCREENSHOT, in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent_window, options, sender):
        self.last_options = options
        token = str(options.get("handle_token", ""))
        self.counter += 1
        if self.mode == "old-path" or not token:
            path = "%s/request/%d" % (PORTAL_PATH, self.counter)
        else:
            path = "%s/request/%s/%s" % (PORTAL_PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path, self)
        answer = getattr(self, "answer_" + self.mode.replace("-", "_"))
        GLib.timeout_add(ANSWER_DELAY_MS, lambda: self.answer(request, answer, sender))
        return dbus.ObjectPath(path)

    def answer(self, request, answer, sender):
        if request.path not in self.closed:
            answer(request, sender)
        return False

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SCREENSHOT and name == "version":
            return dbus.UInt32(2)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(2)} if interface == SCREENSHOT else {}

    # ---- the answers ----

    def send(self, request, response, results):
        request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
        request.remove_from_connection()

    def answer_picture(self, request, sender):
        self.send(request, 0, uri_results(self.files["picture"].as_uri()))

    def answer_picture_raw(self, request, sender):
        self.send(request, 0, uri_results("file://" + str(self.files["picture"])))

    answer_old_path = answer_picture

    def answer_cancel(self, request, sender):
        self.send(request, 1, {})

    def answer_other(self, request, sender):
        self.send(request, 2, {})

    def answer_silent(self, request, sender):
        pass

    def answer_http(self, request, sender):
        self.send(request, 0, uri_results("https://example.com/shot.png"))

    def answer_uri_bytes(self, request, sender):
        path = os.fsencode(str(self.files["picture"]))
        self.send(request, 0, {"uri": dbus.ByteArray(path, variant_level=1)})

    def answer_not_picture(self, request, sender):
        self.send(request, 0, uri_results(self.files["text"].as_uri()))

    def answer_huge_file(self, request, sender):
        self.send(request, 0, uri_results(self.files["huge"].as_uri()))

    def answer_huge_picture(self, request, sender):
        self.send(request, 0, uri_results(self.files["bomb"].as_uri()))

    def forge(self, connection, path, sender):
        """A Response with the picture from `connection` to `path`: once to every listener, once to
        the caller alone (the bus delivers that one whatever the caller asked to hear)."""
        for destination in (None, sender):
            message = dbus.lowlevel.SignalMessage(path, REQUEST, "Response")
            if destination:
                message.set_destination(destination)
            message.append(dbus.UInt32(0), uri_results(self.files["picture"].as_uri()),
                           signature="ua{sv}")
            connection.send_message(message)
        connection.flush()

    def answer_impostor(self, request, sender):
        impostor = dbus.bus.BusConnection(self.address)
        self.forge(impostor, request.path, sender)
        GLib.timeout_add(150, lambda: self.send(request, 1, {}) or impostor.close())

    def answer_other_token(self, request, sender):
        other = request.path.rsplit("/", 1)[0] + "/ostrel0_0000000000000000"
        self.forge(self.bus, other, sender)
        GLib.timeout_add(150, lambda: self.send(request, 1, {}))


class Control(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, CONTROL_PATH)
        self.portal = portal

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def SetMode(self, mode):
        if not hasattr(self.portal, "answer_" + mode.replace("-", "_")):
            raise dbus.exceptions.DBusException("unknown mode " + mode)
        self.portal.mode = str(mode)

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Closed(self):
        return self.portal.closed

    @dbus.service.method(CONTROL, in_signature="", out_signature="a{sv}")
    def LastOptions(self):
        return self.portal.last_options


def main():
    address, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    portal = Portal(bus, address, write_files(folder))
    control = Control(bus, portal)
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    loop.run()
    del name, control


if __name__ == "__main__":
    main()
