#pragma once

#include <optional>
#include <string>
#include <string_view>

// Which of the program's two window-list extensions a GNOME Shell runs, and what to tell
// people when the running shell's extension does not answer, from what the shell's own
// extension service (org.gnome.Shell.Extensions) says of it. Pure logic: no bus.

// GNOME Shell 45 and later load extensions only as ES modules, 43 and 44 only as scripts:
// the package ships the list in both formats, each under its own uuid.
inline constexpr const char* gnomeScriptExtension = "computer-use-windows@velmar.com";
inline constexpr const char* gnomeModuleExtension = "computer-use-windows-esm@velmar.com";
inline constexpr int gnomeFirstModuleShell = 45;

// The major version of a shell version as ShellVersion tells it ("43.9", "50.5", "50.rc"):
// nothing when it does not start with one.
std::optional<int> gnomeShellMajor(std::string_view version);

// The uuid of the extension for the shell of that major version.
const char* gnomeWindowsExtension(int shellMajor);

// What the shell's extension service said of the extension, and what goes with it.
struct GnomeExtensionReport {
    int shellMajor = 0;
    // The uuid asked about: the one for shellMajor.
    std::string uuid;
    // GetExtensionInfo answered with a dictionary that has a state: the shell knows the
    // extension. An empty dictionary is an extension the shell has not loaded: not installed,
    // or installed since the shell started.
    bool known = false;
    // The shell's ExtensionState (the same numbers in 43 and 50; 43 names 1 and 2 "enabled"
    // and "disabled", 45 and later "active" and "inactive" and add 7 and 8).
    int state = 0;
    // The shell's error text for state 3.
    std::string error;
    // UserExtensionsEnabled: false when the user switched extensions off as a whole.
    bool userExtensionsEnabled = true;
    // The extension's folder is in one of the places the shell reads extensions from.
    bool onDisk = false;
};

// Why windows are not listed, for people, with what to do: "windows are not listed: ...".
// Meant for when the extension's object does not answer; for an extension the shell reports
// active, says that it does not answer.
std::string gnomeExtensionProblem(const GnomeExtensionReport& report);
