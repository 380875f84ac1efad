#pragma once

#include <cstdint>
#include <optional>
#include <set>

// Where the GNOME backend's input goes once the user has allowed it: the remote-desktop
// portal's own events (GNOME 43 to 45), or the input server (EIS) the portal connects us to
// from GNOME 46 on. Positions are the desktop's logical pixels; buttons and keys are Linux
// input codes. Each call throws PlatformError when the event cannot be sent (the session or
// the connection is gone). Not thread-safe: the remote-desktop session hands it to one caller
// at a time.
class GnomeInputDevice {
public:
    virtual ~GnomeInputDevice() = default;

    virtual void pointerMotion(double x, double y) = 0;
    virtual void pointerButton(std::int32_t button, bool pressed) = 0;
    // Wheel clicks on one axis (0 vertical, 1 horizontal), positive down and right.
    virtual void wheel(std::uint32_t axis, std::int32_t clicks) = 0;
    // A keysym as xkb numbers it, on the key of the user's layout that has it, with the Shift
    // or AltGr its level needs held around the press.
    virtual void keysym(std::uint32_t keysym, bool pressed) = 0;
    // A key by its place, whatever the layout puts on it.
    virtual void keycode(std::int32_t keycode, bool pressed) = 0;
    // The keysyms the keyboard types; nothing when the desktop does not say here (the caller
    // asks the seat's keymap then).
    virtual std::optional<std::set<std::uint32_t>> keysyms() = 0;
    // Returns once the desktop has taken every event sent before.
    virtual void settle() = 0;
    // False once the desktop has ended the connection.
    virtual bool open() = 0;
};
