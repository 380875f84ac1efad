#pragma once

#include "platform/gnome/GnomeInputDevice.hpp"
#include "platform/portal/PortalSession.hpp"

// Input through the remote-desktop portal's Notify methods, for portals without an input
// server (version 1, GNOME 43 to 45, and any whose ConnectToEIS fails): pointer positions on
// the monitor's stream, keys by keysym, for which the desktop picks key and level itself.
class GnomePortalInput final : public GnomeInputDevice {
public:
    // `session` outlives this; `monitor` is the stream whose monitor positions are on.
    GnomePortalInput(PortalSession& session, PortalStream monitor) : session_(session), monitor_(monitor) {}

    void pointerMotion(double x, double y) override
    {
        session_.pointerMotionAbsolute(monitor_.nodeID, x - monitor_.x, y - monitor_.y);
    }
    void pointerButton(std::int32_t button, bool pressed) override { session_.pointerButton(button, pressed); }
    void wheel(std::uint32_t axis, std::int32_t clicks) override { session_.pointerAxisDiscrete(axis, clicks); }
    void keysym(std::uint32_t keysym, bool pressed) override { session_.keyboardKeysym(keysym, pressed); }
    void keycode(std::int32_t keycode, bool pressed) override { session_.keyboardKeycode(keycode, pressed); }
    std::optional<std::set<std::uint32_t>> keysyms() override { return std::nullopt; }
    // Each event's call returns once the portal has taken it.
    void settle() override {}
    bool open() override { return session_.sessionOpen(); }

private:
    PortalSession& session_;
    PortalStream monitor_;
};
