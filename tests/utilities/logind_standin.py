#!/usr/bin/python3
"""A stand-in for the login manager on a private bus, for tests.

Usage: logind_standin.py BUS_ADDRESS accept|refuse

Owns org.freedesktop.login1, prints READY once it does, and prints one line
per call to a shut-down method: CALL path interface member signature args.
With "refuse" every call is answered with the error polkit gives when it
would have to ask for a password.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.login1.Manager"


class Manager(dbus.service.Object):
    def __init__(self, bus, refuse):
        super().__init__(bus, "/org/freedesktop/login1")
        self.refuse = refuse

    def record(self, msg, args):
        shown = " ".join(("true" if a else "false") if isinstance(a, dbus.Boolean) else str(a) for a in args)
        print("CALL", msg.get_path(), msg.get_interface(), msg.get_member(), msg.get_signature(), shown, flush=True)
        if self.refuse:
            raise dbus.exceptions.DBusException(
                "Interactive authentication required.",
                name="org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")

    # Every way to end the session, so a wrong one shows up in the transcript.
    @dbus.service.method(INTERFACE, in_signature="b", out_signature="", message_keyword="msg")
    def Halt(self, interactive, msg):
        self.record(msg, [interactive])

    @dbus.service.method(INTERFACE, in_signature="b", out_signature="", message_keyword="msg")
    def PowerOff(self, interactive, msg):
        self.record(msg, [interactive])

    @dbus.service.method(INTERFACE, in_signature="b", out_signature="", message_keyword="msg")
    def Reboot(self, interactive, msg):
        self.record(msg, [interactive])

    @dbus.service.method(INTERFACE, in_signature="t", out_signature="", message_keyword="msg")
    def HaltWithFlags(self, flags, msg):
        self.record(msg, [flags])

    @dbus.service.method(INTERFACE, in_signature="t", out_signature="", message_keyword="msg")
    def PowerOffWithFlags(self, flags, msg):
        self.record(msg, [flags])


def main():
    address, mode = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    manager = Manager(bus, mode == "refuse")
    name = dbus.service.BusName("org.freedesktop.login1", bus, do_not_queue=True)
    print("READY", flush=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    main()
