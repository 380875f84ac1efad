#include "platform/gnome/GnomeExtension.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::string script = gnomeScriptExtension;
const std::string module = gnomeModuleExtension;

TEST(GnomeExtensionTest, TheShellVersionPicksTheExtensionOfItsFormat)
{
    const struct {
        const char* version;
        std::optional<int> major;
        const char* uuid; // for the major, where there is one
    } cases[] = {
        {"43.9", 43, gnomeScriptExtension},    {"44.0", 44, gnomeScriptExtension},
        {"45.alpha", 45, gnomeModuleExtension}, {"50.5", 50, gnomeModuleExtension},
        {"51", 51, gnomeModuleExtension},       {"3.38.4", 3, gnomeScriptExtension},
        {"", std::nullopt, nullptr},            {"GNOME 50", std::nullopt, nullptr},
        {".50", std::nullopt, nullptr},         {"123456.1", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gnomeShellMajor(c.version), c.major) << c.version;
        if (c.major) {
            EXPECT_EQ(std::string(gnomeWindowsExtension(*c.major)), c.uuid) << c.version;
        }
    }
}

// What the shell's extension service says, and what the user is told: every text names the
// uuid for the running shell and what to do.
TEST(GnomeExtensionTest, EachStateTellsWhatTheUserMustDo)
{
    struct Case {
        const char* name;
        GnomeExtensionReport report;
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
    };
    const std::string enableModule = "`gnome-extensions enable " + module + "`";
    const std::string enableScript = "`gnome-extensions enable " + script + "`";
    const Case cases[] = {
        {"not installed", {50, module, false, 0, "", true, false},
         {module, "is not installed", "install this program's package", "log out and in again", enableModule},
         {"state"}},
        {"installed since the session started", {50, module, false, 0, "", true, true},
         {module, "is installed", "log out and in again", enableModule},
         {"not installed"}},
        {"disabled on 43", {43, script, true, 2, "", true, true}, {script, "is not enabled", enableScript},
         {"log out"}},
        {"inactive on 50", {50, module, true, 2, "", true, true}, {module, "is not enabled", enableModule}, {}},
        {"loaded, never enabled", {50, module, true, 6, "", true, true}, {"is not enabled", enableModule}, {}},
        {"extensions switched off", {50, module, true, 2, "", false, true},
         {"GNOME Shell 50 has extensions switched off", "disable-user-extensions false", enableModule},
         {"is not enabled"}},
        {"failed", {50, module, true, 3, "TypeError: extensionModule.default is not a constructor", true, true},
         {module, "failed in GNOME Shell 50: TypeError: extensionModule.default is not a constructor",
          "log out and in again"},
         {}},
        {"failed without a reason", {43, script, true, 3, "", true, true}, {"failed in GNOME Shell 43: it gave no reason"},
         {}},
        // Out of date and failed stand whether extensions are on or off: switching them on
        // would not help.
        {"out of date", {51, module, true, 4, "", false, true},
         {module, "made for GNOME Shell 45 to 50", "this is GNOME Shell 51"}, {"switched off"}},
        {"out of date, the old one", {42, script, true, 4, "", true, true},
         {script, "made for GNOME Shell 43 and 44", "this is GNOME Shell 42"}, {}},
        {"active yet silent", {50, module, true, 1, "", true, true}, {module, "is active", "does not answer"}, {}},
        {"downloading", {50, module, true, 5, "", true, true}, {"downloading", "in a moment"}, {}},
        {"activating", {50, module, true, 8, "", true, true}, {"switching", "in a moment"}, {}},
        {"deactivating", {50, module, true, 7, "", true, true}, {"switching", "in a moment"}, {}},
        {"unknown state", {50, module, true, 99, "", true, true}, {"state 99", enableModule}, {}},
    };
    for (const Case& c : cases) {
        const std::string text = gnomeExtensionProblem(c.report);
        EXPECT_EQ(text.rfind("windows are not listed: ", 0), 0u) << c.name << ": " << text;
        for (const auto& part : c.said)
            EXPECT_NE(text.find(part), std::string::npos) << c.name << ": \"" << part << "\" not in: " << text;
        for (const auto& part : c.notSaid)
            EXPECT_EQ(text.find(part), std::string::npos) << c.name << ": \"" << part << "\" in: " << text;
        // The other format's uuid would send the user the wrong way.
        const std::string& other = c.report.uuid == module ? script : module;
        EXPECT_EQ(text.find(other), std::string::npos) << c.name << ": " << text;
    }
}

} // namespace
