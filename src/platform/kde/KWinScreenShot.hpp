#pragma once

#include "imaging/Image.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sd_bus;

// Why KWin's screenshot service took no picture, from the name of its error answer.
enum class ScreenShotFailure {
    refused,   // KWin does not trust this program (no desktop file declares it)
    cancelled, // KWin takes no pictures at all: KWin 6 does only when it composites with OpenGL
    noWindow,  // no window has the id asked for
    other,
};
ScreenShotFailure screenShotFailure(std::string_view errorName);

// KWin's screenshot service on the session bus (org.kde.KWin.ScreenShot2), which KWin answers
// only for programs that a desktop file trusts (X-KDE-DBUS-Restricted-Interfaces). A picture
// comes back through a pipe as raw 32-bit pixels. One caller at a time.
class KWinScreenShot {
public:
    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct Cancelled : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct NoWindow : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    KWinScreenShot();
    ~KWinScreenShot();
    KWinScreenShot(const KWinScreenShot&) = delete;
    KWinScreenShot& operator=(const KWinScreenShot&) = delete;

    // Whether KWin answers this program at all, asked without taking a picture: for a window
    // that does not exist, KWin tells a program it trusts that there is no such window, and
    // another that it may not ask. Throws PlatformError when KWin cannot be asked.
    bool trusted();

    // The area of the desktop in logical pixels, at the outputs' own scale, BGRA; with the
    // pointer drawn in or not. Throws Refused, Cancelled, or PlatformError when KWin cannot be
    // asked or gives no picture.
    Image area(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height, bool pointer);
    // One window whole, by KWin's id for it ("{uuid}"), without its decoration's shadow; the
    // same failures, and NoWindow.
    Image window(const std::string& handle, bool pointer);

private:
    template <typename Append> Image capture(const char* method, Append&& append);
    sd_bus* bus();

    sd_bus* bus_ = nullptr;
};
