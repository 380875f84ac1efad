#pragma once

#include "platform/gnome/GnomeInputDevice.hpp"

#include <chrono>
#include <memory>

// Input through the desktop's input server (EIS), which the remote-desktop portal connects
// us to on GNOME 46 and later: we are a sender on the seat it offers, bound to its absolute
// pointer, buttons, wheel and keyboard. Keys go by code, so keysyms are found on the keyboard's
// own keymap, which the server sends with the device. Events go in frames; settle() waits for
// the server's answer to a ping sent after them, which it gives only once it has handled
// everything before.
class GnomeEiInput final : public GnomeInputDevice {
public:
    // Takes `fd`, the portal's connection to the server. Waits up to `deadline` for the
    // devices to be ready to send; throws PlatformError when they are not.
    static std::unique_ptr<GnomeEiInput> connect(int fd, std::chrono::milliseconds deadline);
    ~GnomeEiInput() override;

    void pointerMotion(double x, double y) override;
    void pointerButton(std::int32_t button, bool pressed) override;
    void wheel(std::uint32_t axis, std::int32_t clicks) override;
    void keysym(std::uint32_t keysym, bool pressed) override;
    void keycode(std::int32_t keycode, bool pressed) override;
    std::optional<std::set<std::uint32_t>> keysyms() override;
    void settle() override;
    bool open() override;

    struct State;

private:
    explicit GnomeEiInput(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
