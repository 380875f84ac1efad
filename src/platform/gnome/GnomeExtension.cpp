#include "platform/gnome/GnomeExtension.hpp"

#include <cctype>

namespace {

// The shell's ExtensionState numbers.
enum ExtensionState {
    active = 1,
    inactive = 2,
    failed = 3,
    outOfDate = 4,
    downloading = 5,
    initialized = 6,
    deactivating = 7,
    activating = 8,
};

// The shell versions each extension's metadata.json lists.
std::string supportedShells(const std::string& uuid)
{
    return uuid == gnomeScriptExtension ? "GNOME Shell 43 and 44" : "GNOME Shell 45 to 50";
}

std::string enableCommand(const std::string& uuid)
{
    return "`gnome-extensions enable " + uuid + "`";
}

} // namespace

std::optional<int> gnomeShellMajor(std::string_view version)
{
    int major = 0;
    std::size_t digits = 0;
    for (; digits < version.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(version[digits])); ++digits)
        major = major * 10 + (version[digits] - '0');
    if (digits == 0 || (digits < version.size() && std::isdigit(static_cast<unsigned char>(version[digits]))))
        return std::nullopt;
    return major;
}

const char* gnomeWindowsExtension(int shellMajor)
{
    return shellMajor >= gnomeFirstModuleShell ? gnomeModuleExtension : gnomeScriptExtension;
}

std::string gnomeExtensionProblem(const GnomeExtensionReport& report)
{
    const std::string& uuid = report.uuid;
    const std::string shell = report.shellMajor > 0 ? "GNOME Shell " + std::to_string(report.shellMajor) : "GNOME Shell";
    const std::string extension = "the GNOME Shell extension " + uuid;
    std::string text = "windows are not listed: ";
    if (!report.known) {
        if (!report.onDisk)
            return text + extension + ", which lists them on " + shell
                + ", is not installed: install this program's package, which puts it in "
                  "/usr/share/gnome-shell/extensions, then log out and in again and enable it with "
                + enableCommand(uuid);
        // The shell reads the extension folders once, when the session starts.
        return text + extension + " is installed, but " + shell
            + " reads newly installed extensions only when the session starts: log out and in again, "
              "then enable it with "
            + enableCommand(uuid);
    }
    if (report.state == failed)
        return text + extension + " failed in " + shell + ": "
            + (report.error.empty() ? "it gave no reason" : report.error)
            + "; log out and in again, and reinstall this program's package if it fails again";
    if (report.state == outOfDate)
        return text + extension + " is made for " + supportedShells(uuid) + ", and this is " + shell
            + ", which does not load it: a release of this program for " + shell + " brings one that fits";
    if (!report.userExtensionsEnabled)
        return text + shell + " has extensions switched off, " + uuid
            + " with them: switch them on in the Extensions application or with "
              "`gsettings set org.gnome.shell disable-user-extensions false`, and enable it with "
            + enableCommand(uuid);
    switch (report.state) {
    case inactive:
    case initialized: return text + extension + " is not enabled: enable it with " + enableCommand(uuid);
    case active: return text + extension + " is active in " + shell + " but does not answer on the session bus";
    case downloading: return text + shell + " is still downloading " + extension + "; ask again in a moment";
    case deactivating:
    case activating: return text + shell + " is switching " + extension + " on or off; ask again in a moment";
    default:
        return text + shell + " reports " + extension + " in state " + std::to_string(report.state)
            + ", which this program does not know; enable it with " + enableCommand(uuid);
    }
}
