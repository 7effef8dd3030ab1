// Replacing the program file, and starting the new program after the old one ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/self_install.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/processes.hpp"

namespace {

namespace fs = std::filesystem;
namespace self_install = platform::self_install;
using platform::testing::read_text;
using platform::testing::TempFolder;
using platform::testing::write_text;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SelfInstallTest, ThePlatformKeyNamesThisMachine) { EXPECT_EQ(self_install::platform_key(), "linux-x86_64"); }

TEST(SelfInstallTest, TheExecutablePathIsThisProgram) {
    const auto path = self_install::executable_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "platform_self_install_test");
    EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

TEST(SelfInstallTest, InstallReplacesTheProgramWholeAndKeepsItsMode) {
    TempFolder folder;
    const auto program = folder / "program";
    write_text(program, "old program");
    fs::permissions(program, fs::perms(0750));
    const std::string bytes("new\0program", 11);

    const auto result = self_install::install(bytes, program, "passive");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text(program), bytes);
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::mask, fs::perms(0750));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"program"});
}

TEST(SelfInstallTest, AFolderTheUserCannotWriteKeepsTheOldProgram) {
    TempFolder folder;
    const auto program = folder / "program";
    write_text(program, "old program");
    fs::permissions(program, fs::perms(0755));
    fs::permissions(folder.path(), fs::perms(0555));
    EXPECT_TRUE(platform::testing::in_child_process([&] {
        if (!platform::testing::become_other_user()) return false;
        const auto result = self_install::install("new program", program, "passive");
        return !result && result.error() == "Permission denied (os error 13)";
    }));
    EXPECT_EQ(read_text(program), "old program");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"program"});
}

TEST(SelfInstallTest, AMissingProgramIsAnError) {
    TempFolder folder;
    const auto result = self_install::install("bytes", folder / "absent", "passive");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

TEST(SelfInstallTest, TheProgramStartsOnceThisProcessHasEnded) {
    TempFolder folder;
    const auto marker = folder / "marker";
    const auto program = folder / "new-program";
    // The new program notes whether the old process was still there when it started.
    // (An ended process that is not yet reaped counts as ended: state Z.)
    write_text(program, "#!/bin/sh\nstate=$(sed -n 's/^State:[[:space:]]*\\(.\\).*/\\1/p' /proc/$OLD_PID/status 2>/dev/null)\n"
                        "if [ -n \"$state\" ] && [ \"$state\" != Z ]; then echo early; else echo after; fi > '" +
                            marker.string() + ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n");
    fs::permissions(program, fs::perms(0755));

    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("OLD_PID", std::to_string(::getpid()).c_str(), 1);
        self_install::start_after_exit(program);
        // Stay a moment, as a process does while its exit handling runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_text(marker), "after\n");
}

TEST(SelfInstallTest, WithoutASystemBusTheSystemIsNotShuttingDown) {
    platform::testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(self_install::system_is_shutting_down());
}

}  // namespace
