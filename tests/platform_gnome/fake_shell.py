"""A stand-in for GNOME Shell on a private session bus, for the window-list client's tests:
it owns org.gnome.Shell and, unless told "absent", exports the window-list object, which
answers as the first argument says:

  absent      no object at all (the extension is not running)
  listed      a list of one window
  version2    a protocol version this program does not read
  garbage     a list that is not JSON
  slow        a list, after three seconds

With a second argument, a JSON object, it also serves the shell's own interfaces on
/org/gnome/Shell as that says: "version" (ShellVersion), "info" (what GetExtensionInfo
answers for the uuid in "uuid", and an empty dictionary for any other), "user_extensions"
(UserExtensionsEnabled). GetExtensionInfo's numbers go as doubles, as the shell's do.

Prints "ready" once the name is owned; ends when standard input closes.
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="com.velmar.ComputerUse.Windows">
    <method name="List"><arg type="s" direction="out" name="windows"/></method>
    <property name="Version" type="u" access="read"/>
  </interface>
  <interface name="org.gnome.Shell">
    <property name="ShellVersion" type="s" access="read"/>
  </interface>
  <interface name="org.gnome.Shell.Extensions">
    <method name="GetExtensionInfo">
      <arg type="s" direction="in" name="uuid"/>
      <arg type="a{sv}" direction="out" name="info"/>
    </method>
    <property name="UserExtensionsEnabled" type="b" access="readwrite"/>
  </interface>
</node>""").interfaces
LIST = '[{"id": 9, "title": "Notes", "app_id": "org.example.Notes", "pid": 42, ' \
       '"frame": {"x": 1, "y": 2, "width": 300, "height": 200}, "workspace": 0, "shown": true, "x11": false}]'


def variant(value):
    if isinstance(value, bool):
        return GLib.Variant("b", value)
    if isinstance(value, (int, float)):
        return GLib.Variant("d", float(value))
    if isinstance(value, list):
        return GLib.Variant("av", [variant(v) for v in value])
    return GLib.Variant("s", str(value))


def main():
    mode = sys.argv[1]
    shell = json.loads(sys.argv[2]) if len(sys.argv) > 2 else None
    loop = GLib.MainLoop()

    def call(connection, sender, path, interface, method, parameters, invocation):
        if method == "GetExtensionInfo":
            info = shell.get("info", {}) if parameters.unpack()[0] == shell.get("uuid") else {}
            invocation.return_value(GLib.Variant("(a{sv})", ({k: variant(v) for k, v in info.items()},)))
        elif mode == "slow":
            GLib.timeout_add(3000, lambda: invocation.return_value(GLib.Variant("(s)", (LIST,))) and False)
        else:
            invocation.return_value(GLib.Variant("(s)", ("[{" if mode == "garbage" else LIST,)))

    def get_property(connection, sender, path, interface, name):
        if name == "ShellVersion":
            return GLib.Variant("s", shell["version"])
        if name == "UserExtensionsEnabled":
            return GLib.Variant("b", shell.get("user_extensions", True))
        return GLib.Variant("u", 2 if mode == "version2" else 1)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    if mode != "absent":
        bus.register_object("/com/velmar/ComputerUse/Windows", INTERFACES[0], call, get_property, None)
    if shell is not None:
        for interface in INTERFACES[1:]:
            bus.register_object("/org/gnome/Shell", interface, call, get_property, None)

    def owned(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.gnome.Shell", Gio.BusNameOwnerFlags.NONE, owned, lambda *_: loop.quit())
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
