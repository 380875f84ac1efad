#pragma once

#include "platform/ScreenCaptureFramework.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

// The desktop's windows as the program's shell extension lists them on the session bus (the
// shell gives ordinary clients no window list on Wayland): computer-use-windows@velmar.com on
// GNOME Shell 43 and 44, computer-use-windows-esm@velmar.com on 45 and later (GnomeExtension).
// Three answers: the list; the extension missing (the shell has no such object), with what
// the shell's own extension service says of it (not installed, not loaded yet, disabled,
// failed, out of date); a failure (no bus, no shell, no answer within a second, a list not
// understood). One connection of its own, opened on first use and again after a failure.
// Thread-safe; calls block for at most about a second for each question to the shell.
class GnomeWindows {
public:
    struct Answer {
        enum class State { listed, missing, failed };
        State state = State::failed;
        // listed: front to back, frames in the shell's logical pixels.
        std::vector<ShareableWindow> windows;
        // missing or failed: why, for people, with what to do where there is something.
        std::string reason;
    };

    GnomeWindows() = default;
    ~GnomeWindows();
    GnomeWindows(const GnomeWindows&) = delete;
    GnomeWindows& operator=(const GnomeWindows&) = delete;

    Answer list();

    // Why the window list is missing or failing, as a sentence for people; nothing while
    // the extension answers. From an answer of the last two seconds when there is one: the
    // status report asks for it on every poll.
    std::optional<std::string> note();

private:
    Answer ask();
    Answer missing();
    // The uuid of the extension for the running shell; "" when the shell does not say its
    // version.
    std::string extension();

    std::mutex lock_;
    sd_bus* bus_ = nullptr;
    // The running shell's major version, asked once per connection.
    std::optional<int> shellMajor_;
    std::optional<Answer> last_;
    std::chrono::steady_clock::time_point lastAt_;
};
