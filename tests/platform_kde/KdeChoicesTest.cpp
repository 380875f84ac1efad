#include "platform/kde/KWinScreenShot.hpp"
#include "platform/kde/KdeClipboard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(DataControl, TheStandardProtocolIsBoundWhereOfferedTheOlderOneOtherwise)
{
    const std::string standard = "ext_data_control_manager_v1";
    const std::string wlroots = "zwlr_data_control_manager_v1";
    const struct {
        std::vector<std::string> offered;
        std::optional<DataControlProtocol> bound;
    } cases[] = {
        // KWin 6.5 and later.
        {{"wl_seat", standard, "wl_output"}, DataControlProtocol::standard},
        // KWin 5.27, and wlroots desktops of before the standard protocol.
        {{"wl_seat", wlroots}, DataControlProtocol::wlroots},
        // Both offered, in either order: the standard one.
        {{wlroots, standard}, DataControlProtocol::standard},
        {{standard, wlroots}, DataControlProtocol::standard},
        // Neither, or names that only look alike.
        {{"wl_seat", "wl_data_device_manager", "zwp_primary_selection_device_manager_v1"}, std::nullopt},
        {{"ext_data_control_manager_v2", "zwlr_data_control_manager"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string listed;
        for (const auto& name : c.offered)
            listed += name + " ";
        EXPECT_EQ(chooseDataControl(c.offered), c.bound) << listed;
    }
    EXPECT_EQ(dataControlInterface(DataControlProtocol::standard), standard);
    EXPECT_EQ(dataControlInterface(DataControlProtocol::wlroots), wlroots);
}

TEST(KWinScreenShot, ItsErrorAnswersTellTrustFromAMissingPicture)
{
    const struct {
        const char* name;
        ScreenShotFailure failure;
    } cases[] = {
        // Not trusted: KWin's own answer, and the bus's when the service is not there for us.
        {"org.kde.KWin.ScreenShot2.Error.NoAuthorized", ScreenShotFailure::refused},
        {"org.freedesktop.DBus.Error.AccessDenied", ScreenShotFailure::refused},
        {"org.freedesktop.DBus.Error.UnknownObject", ScreenShotFailure::refused},
        {"org.freedesktop.DBus.Error.UnknownMethod", ScreenShotFailure::refused},
        // Trusted, but KWin 6 without OpenGL takes no picture for anyone.
        {"org.kde.KWin.ScreenShot2.Error.Cancelled", ScreenShotFailure::cancelled},
        // Trusted: the window asked for is not there.
        {"org.kde.KWin.ScreenShot2.Error.InvalidWindow", ScreenShotFailure::noWindow},
        // Anything else is a failure that says nothing of trust.
        {"org.kde.KWin.ScreenShot2.Error.InvalidArea", ScreenShotFailure::other},
        {"org.kde.KWin.ScreenShot2.Error.FileDescriptor", ScreenShotFailure::other},
        {"org.freedesktop.DBus.Error.NoReply", ScreenShotFailure::other},
        {"org.freedesktop.DBus.Error.ServiceUnknown", ScreenShotFailure::other},
        {"org.example.Cancelled", ScreenShotFailure::other},
        {"", ScreenShotFailure::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screenShotFailure(c.name), c.failure) << c.name;
}

} // namespace
