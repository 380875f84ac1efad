#include "platform/gnome/GnomeWindows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The window-list client against a private session bus, with a stand-in for the shell
// (fake_shell.py) that answers as each case needs.

namespace {

using State = GnomeWindows::Answer::State;

// A child process with its standard input on a pipe, which ends it when closed.
struct Child {
    pid_t pid = -1;
    int input = -1;
    FILE* output = nullptr;

    static Child start(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return {};
        Child child;
        child.pid = ::fork();
        if (child.pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> args;
            for (const auto& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        child.input = in[1];
        child.output = ::fdopen(out[0], "r");
        return child;
    }

    std::string line()
    {
        char buffer[512] = {};
        return output && std::fgets(buffer, sizeof buffer, output) ? buffer : "";
    }

    void stop()
    {
        if (pid <= 0)
            return;
        ::close(input);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (output)
            std::fclose(output);
        pid = -1;
    }
};

class GnomeWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::filesystem::temp_directory_path() / ("velmar-gnome-bus-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        const std::string address = "unix:path=" + (folder_ / "bus").string();
        bus_ = Child::start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                             "--address=" + address});
        ASSERT_NE(bus_.line(), "") << "dbus-daemon (Debian package dbus) did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The places the shell reads extensions from, which the cases fill.
        ::setenv("XDG_DATA_HOME", (folder_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (folder_ / "system").c_str(), 1);
    }

    static void TearDownTestSuite()
    {
        bus_.stop();
        std::filesystem::remove_all(folder_);
    }

    // `facts`: the shell's own interfaces as fake_shell.py reads them; none when empty.
    static Child shell(const std::string& mode, const std::string& facts = "")
    {
        const auto script = std::filesystem::path(VELMAR_TEST_SOURCE_DIR) / "fake_shell.py";
        std::vector<std::string> argv = {"/usr/bin/python3", script.string(), mode};
        if (!facts.empty())
            argv.push_back(facts);
        Child child = Child::start(argv);
        EXPECT_EQ(child.line(), "ready\n") << mode << " " << facts;
        return child;
    }

    static inline std::filesystem::path folder_;
    static inline Child bus_;
};

} // namespace

TEST_F(GnomeWindowsTest, ListedMissingOrFailedAsTheShellAnswers)
{
    struct Case {
        const char* mode; // nullptr: no shell on the bus
        const char* facts;
        State state;
        const char* reason; // a part of it
    };
    const Case cases[] = {
        {"listed", "", State::listed, ""},
        {"absent", "", State::missing, "GNOME Shell does not say its version"},
        {"absent", R"({"version": "50.5", "uuid": "computer-use-windows-esm@velmar.com", "info": {"state": 2}})",
         State::missing, "is not enabled: enable it with `gnome-extensions enable computer-use-windows-esm@velmar.com`"},
        {"absent",
         R"({"version": "43.9", "uuid": "computer-use-windows@velmar.com",
             "info": {"state": 3, "error": "SyntaxError: unexpected token", "hasPrefs": false, "type": 2}})",
         State::missing, "computer-use-windows@velmar.com failed in GNOME Shell 43: SyntaxError: unexpected token"},
        // 45 and later add arrays and dictionaries to the answer, which are skipped.
        {"absent",
         R"({"version": "50.5", "uuid": "computer-use-windows-esm@velmar.com", "user_extensions": false,
             "info": {"state": 2, "enabled": true, "shell-version": ["45", "50"], "path": "/usr/share"}})",
         State::missing, "GNOME Shell 50 has extensions switched off"},
        {"absent", R"({"version": "50.5"})", State::missing,
         "computer-use-windows-esm@velmar.com, which lists them on GNOME Shell 50, is not installed"},
        {"version2", R"({"version": "50.5"})", State::failed,
         "computer-use-windows-esm@velmar.com speaks version 2 of its protocol"},
        {"garbage", "", State::failed, "not a JSON array"},
        {nullptr, "", State::failed, "GNOME Shell did not answer"},
    };
    for (const Case& c : cases) {
        Child child = c.mode ? shell(c.mode, c.facts) : Child{};
        GnomeWindows windows;
        const auto answer = windows.list();
        child.stop();
        const std::string name = std::string(c.mode ? c.mode : "no shell") + " " + c.facts;
        EXPECT_EQ(answer.state, c.state) << name << ": " << answer.reason;
        EXPECT_NE(answer.reason.find(c.reason), std::string::npos) << name << ": " << answer.reason;
        if (c.state == State::listed) {
            ASSERT_EQ(answer.windows.size(), 1u);
            EXPECT_EQ(answer.windows[0].windowID, 9u);
            EXPECT_EQ(answer.windows[0].frame, (Rect{1, 2, 300, 200}));
            EXPECT_EQ(answer.reason, "");
        } else {
            EXPECT_TRUE(answer.windows.empty()) << name;
        }
    }
}

TEST_F(GnomeWindowsTest, AnExtensionInstalledSinceTheShellStartedNeedsALogIn)
{
    const char* facts = R"({"version": "50.5"})";
    for (const auto& place : {folder_ / "home", folder_ / "system"}) {
        const auto extension = place / "gnome-shell" / "extensions" / "computer-use-windows-esm@velmar.com";
        std::filesystem::create_directories(extension);
        { std::ofstream(extension / "metadata.json") << "{}"; }
        Child child = shell("absent", facts);
        const auto answer = GnomeWindows().list();
        child.stop();
        std::filesystem::remove_all(place);
        EXPECT_EQ(answer.state, State::missing) << place;
        EXPECT_NE(answer.reason.find("is installed, but GNOME Shell 50 reads newly installed extensions only when the "
                                     "session starts: log out and in again"),
                  std::string::npos)
            << place << ": " << answer.reason;
    }
}

TEST_F(GnomeWindowsTest, ShellThatDoesNotAnswerFailsWithinAboutASecond)
{
    Child child = shell("slow");
    GnomeWindows windows;
    const auto started = std::chrono::steady_clock::now();
    const auto answer = windows.list();
    const auto took = std::chrono::steady_clock::now() - started;
    child.stop();
    EXPECT_EQ(answer.state, State::failed) << answer.reason;
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST_F(GnomeWindowsTest, NoteNamesTheCommandUntilTheExtensionAnswers)
{
    GnomeWindows windows;
    {
        Child child = shell("absent", R"({"version": "43.9", "uuid": "computer-use-windows@velmar.com",
                                          "info": {"state": 6}})");
        const auto note = windows.note();
        child.stop();
        ASSERT_TRUE(note);
        EXPECT_NE(note->find("gnome-extensions enable computer-use-windows@velmar.com`"), std::string::npos) << *note;
    }
    // A list taken since answers for the note: the extension is there now.
    Child child = shell("listed");
    EXPECT_EQ(windows.list().state, State::listed);
    EXPECT_EQ(windows.note(), std::nullopt);
    child.stop();
}
