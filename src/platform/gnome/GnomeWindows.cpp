#include "platform/gnome/GnomeWindows.hpp"

#include "platform/gnome/GnomeExtension.hpp"
#include "platform/gnome/GnomeWindowList.hpp"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace {

constexpr const char* shellName = "org.gnome.Shell";
constexpr const char* shellPath = "/org/gnome/Shell";
constexpr const char* extensionsInterface = "org.gnome.Shell.Extensions";
constexpr const char* objectPath = "/com/velmar/ComputerUse/Windows";
constexpr const char* interfaceName = "com.velmar.ComputerUse.Windows";
// The shell answers from its main loop, within a frame or two; one that takes longer is
// busy or stuck, and the caller should not wait on it.
constexpr std::uint64_t callMicroseconds = 1'000'000;
constexpr auto noteLifetime = std::chrono::seconds(2);

struct Call {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ~Call()
    {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
};

// The errors of a bus whose shell has no such object or interface: the extension is not
// installed, or not enabled (the shell unexports the object when it is disabled).
bool missingObject(const sd_bus_error& error)
{
    for (const char* name : {SD_BUS_ERROR_UNKNOWN_METHOD, SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                             SD_BUS_ERROR_UNKNOWN_PROPERTY}) {
        if (sd_bus_error_has_name(&error, name))
            return true;
    }
    return false;
}

std::string describe(int code, const sd_bus_error& error)
{
    return error.message ? error.message : std::strerror(code < 0 ? -code : code);
}

GnomeWindows::Answer failed(const std::string& why)
{
    return {GnomeWindows::Answer::State::failed, {}, "windows are not listed: " + why};
}

// Whether the extension's folder is where the shell looks for extensions: the user's data
// folder, then the system's (XDG base directories, as the shell reads them).
bool installed(const std::string& uuid)
{
    std::vector<std::filesystem::path> folders;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user)
        folders.push_back(std::filesystem::path(user) / ".local" / "share");
    const char* system = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = system && *system ? system : "/usr/local/share:/usr/share";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (colon != 0)
            folders.emplace_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    std::error_code error;
    for (const auto& folder : folders) {
        if (std::filesystem::exists(folder / "gnome-shell" / "extensions" / uuid / "metadata.json", error))
            return true;
    }
    return false;
}

// The dictionary of GetExtensionInfo, at its start: "state" (a double, as the shell's
// JavaScript numbers go over the bus) and "error" taken, the rest skipped.
int readExtensionInfo(sd_bus_message* reply, GnomeExtensionReport& report)
{
    int r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(reply, "s", &key)) < 0)
            break;
        const char* type = nullptr;
        if ((r = sd_bus_message_peek_type(reply, nullptr, &type)) < 0)
            break;
        const std::string_view name = key;
        if (name == "state" && type && std::string_view(type) == "d") {
            double state = 0;
            r = sd_bus_message_read(reply, "v", "d", &state);
            report.known = true;
            report.state = static_cast<int>(state);
        } else if (name == "error" && type && std::string_view(type) == "s") {
            const char* error = nullptr;
            r = sd_bus_message_read(reply, "v", "s", &error);
            report.error = error ? error : "";
        } else {
            r = sd_bus_message_skip(reply, "v");
        }
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_exit_container(reply);
    return r;
}

} // namespace

GnomeWindows::~GnomeWindows()
{
    sd_bus_flush_close_unref(bus_);
}

GnomeWindows::Answer GnomeWindows::list()
{
    std::lock_guard guard(lock_);
    Answer answer = ask();
    if (answer.state != Answer::State::listed) {
        // The bus may be gone with the session: connect afresh next time.
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        shellMajor_.reset();
    }
    last_ = Answer{answer.state, {}, answer.reason};
    lastAt_ = std::chrono::steady_clock::now();
    return answer;
}

std::optional<std::string> GnomeWindows::note()
{
    std::optional<Answer> answer;
    {
        std::lock_guard guard(lock_);
        if (last_ && std::chrono::steady_clock::now() - lastAt_ < noteLifetime)
            answer = last_;
    }
    if (!answer)
        answer = list();
    if (answer->state == Answer::State::listed)
        return std::nullopt;
    return answer->reason;
}

GnomeWindows::Answer GnomeWindows::ask()
{
    if (!bus_) {
        if (const int r = sd_bus_open_user(&bus_); r < 0) {
            bus_ = nullptr;
            return failed(std::string("no session bus: ") + std::strerror(-r));
        }
        sd_bus_set_method_call_timeout(bus_, callMicroseconds);
    }
    // The protocol's version first: a list of another version means something else (an
    // extension left from another release of the program).
    std::uint32_t version = 0;
    {
        Call call;
        const int r = sd_bus_get_property_trivial(bus_, shellName, objectPath, interfaceName, "Version", &call.error,
                                                  'u', &version);
        if (r < 0 && missingObject(call.error))
            return missing();
        if (r < 0)
            return failed("GNOME Shell did not answer: " + describe(r, call.error));
    }
    if (version != gnomeWindowsProtocol)
        return failed("the shell extension " + (extension().empty() ? std::string("of this program") : extension())
                      + " speaks version " + std::to_string(version)
                      + " of its protocol, and this program reads version " + std::to_string(gnomeWindowsProtocol)
                      + ": install the extension of this program's package");
    Call call;
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &message, shellName, objectPath, interfaceName, "List");
    if (r >= 0)
        r = sd_bus_call(bus_, message, callMicroseconds, &call.error, &call.reply);
    sd_bus_message_unref(message);
    if (r < 0 && missingObject(call.error))
        return missing();
    if (r < 0)
        return failed("GNOME Shell did not list them: " + describe(r, call.error));
    const char* text = nullptr;
    if ((r = sd_bus_message_read(call.reply, "s", &text)) < 0)
        return failed("GNOME Shell's answer is not a string: " + describe(r, call.error));
    try {
        return {Answer::State::listed, gnomeWindowsFromList(text), {}};
    } catch (const std::exception& error) {
        return failed(error.what());
    }
}

std::string GnomeWindows::extension()
{
    if (!shellMajor_) {
        Call call;
        char* version = nullptr;
        if (sd_bus_get_property_string(bus_, shellName, shellPath, shellName, "ShellVersion", &call.error, &version) >= 0)
            shellMajor_ = gnomeShellMajor(version);
        std::free(version);
    }
    return shellMajor_ ? gnomeWindowsExtension(*shellMajor_) : "";
}

GnomeWindows::Answer GnomeWindows::missing()
{
    GnomeExtensionReport report;
    report.uuid = extension();
    if (report.uuid.empty())
        return {Answer::State::missing, {},
                std::string("windows are not listed: GNOME Shell does not say its version, and its extension ")
                    + gnomeScriptExtension + " (for GNOME Shell 43 and 44) or " + gnomeModuleExtension
                    + " (for 45 and later) does not answer: enable the one for your GNOME Shell with `gnome-extensions "
                      "enable`, then log out and in again"};
    report.shellMajor = *shellMajor_;
    report.onDisk = installed(report.uuid);
    Call call;
    int r = sd_bus_call_method(bus_, shellName, shellPath, extensionsInterface, "GetExtensionInfo", &call.error,
                               &call.reply, "s", report.uuid.c_str());
    if (r >= 0)
        r = readExtensionInfo(call.reply, report);
    if (r < 0)
        return {Answer::State::missing, {},
                "windows are not listed: the GNOME Shell extension " + report.uuid
                    + " does not answer, and GNOME Shell does not say why (" + describe(r, call.error)
                    + "): enable it with `gnome-extensions enable " + report.uuid + "`, then log out and in again"};
    Call property;
    int enabled = 1;
    if (sd_bus_get_property_trivial(bus_, shellName, shellPath, extensionsInterface, "UserExtensionsEnabled",
                                    &property.error, 'b', &enabled)
        >= 0)
        report.userExtensionsEnabled = enabled != 0;
    return {Answer::State::missing, {}, gnomeExtensionProblem(report)};
}
