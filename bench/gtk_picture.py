"""A GTK window for the Wayland picture benchmark: a picture over the whole window, changed on
request as the X11 benchmark changes its screen. Arguments: the picture and its negative
(files GdkPixbuf reads). Lines of JSON on standard input, each answered with
{"event": "drawn"} once the compositor has the new picture of the window (it may not have
shown it yet):

  {"square": "RRGGBB"}  a clock's 200 x 200 square at (1600, 60) in that colour
  {"type": "c"}         one more character of a line of text at (100, 540)
  {"invert": null}      the whole picture swapped for its negative, or back

It starts with {"event": "ready", "pid": N} and ends when standard input closes."""

import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def report(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def main():
    pictures = sys.argv[1:3]
    # The name by which the benchmark's sway makes the window fullscreen.
    GLib.set_prgname("velmar-test-gtk")
    window = Gtk.Window(title="Velmar Picture")
    fixed = Gtk.Fixed()
    image = Gtk.Image.new_from_file(pictures[0])
    square = Gtk.Box()
    square.set_name("square")
    square.set_size_request(200, 200)
    text = Gtk.Label()
    text.set_name("text")
    fixed.put(image, 0, 0)
    fixed.put(square, 1600, 60)
    fixed.put(text, 100, 540)
    window.add(fixed)
    css = Gtk.CssProvider()
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)

    def style(colour):
        css.load_from_data(f"#square {{ background-color: #{colour}; }} #text {{ color: #000000; }}".encode())

    style("336699")
    shown = [0]

    def drawn():
        # GDK commits the window's new buffer in its own handler of the frame's after-paint,
        # connected before this one; the round trip then proves the compositor has it.
        clock = window.get_frame_clock()
        handler = []

        def painted(*_):
            clock.disconnect(handler[0])
            window.get_display().sync()
            report(event="drawn")

        handler.append(clock.connect("after-paint", painted))

    def on_stdin(*_):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        command = json.loads(line)
        drawn()
        # Only the changed widget is drawn again, as an application would.
        if "square" in command:
            style(command["square"])
            square.queue_draw()
        elif "type" in command:
            text.set_text(text.get_text() + command["type"])
        elif "invert" in command:
            shown[0] = 1 - shown[0]
            image.set_from_file(pictures[shown[0]])
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, on_stdin)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.idle_add(lambda: report(event="ready", pid=os.getpid()) and False)
    Gtk.main()


if __name__ == "__main__":
    main()
