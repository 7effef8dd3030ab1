// Replacing the program file, and starting the new program after the old one ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/self_install/self_install.hpp"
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

// What `program` writes to its standard output when it runs.
std::string output_of(const fs::path& program) {
    std::string output;
    FILE* pipe = ::popen(("'" + program.string() + "'").c_str(), "r");
    if (!pipe) return "(not started)";
    char buffer[256];
    while (const size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

// The last change of `file` (its status-change time), as remove_leftovers reads it.
std::chrono::system_clock::time_point changed_at(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
}

// A time after the last change of `file` as the file system's clock tells it
// (which runs coarser than the system clock): waits until a new file's change
// time has moved past it.
std::chrono::system_clock::time_point later_than(const fs::path& file) {
    const auto probe = file.parent_path() / "clock-probe";
    for (;;) {
        write_text(probe, "");
        const auto now = changed_at(probe);
        fs::remove(probe);
        if (now > changed_at(file)) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(SelfInstallTest, AnInstallEndedBeforeTheRenameLeavesTheOldProgramWholeAndWorking) {
    TempFolder folder;
    const auto program = folder / "program";
    const std::string old_program = "#!/bin/sh\necho old program\n";
    write_text(program, old_program);
    fs::permissions(program, fs::perms(0750));
    const std::string new_program = "#!/bin/sh\necho new program\n# " + std::string(1'000'000, 'x') + "\n";

    // A child does the install and is killed (as by kill -9) once the new
    // program is written, before it replaces the old one.
    const pid_t child = ::fork();
    if (child == 0) {
        self_install::set_before_rename_for_tests([] { ::raise(SIGKILL); });
        (void)self_install::install(new_program, program, "passive");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the install ran to its end";

    EXPECT_EQ(read_text(program), old_program);
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::mask, fs::perms(0750));
    EXPECT_EQ(output_of(program), "old program\n");

    // What it left behind is the whole new file, which the next start removes.
    const auto names = names_in(folder.path());
    ASSERT_EQ(names.size(), 2u);
    const auto leftover = folder / names[0];
    EXPECT_TRUE(names[0].starts_with(".program.update-")) << names[0];
    EXPECT_EQ(read_text(leftover), new_program);
    EXPECT_EQ(self_install::remove_leftovers(program, later_than(leftover)), std::vector<fs::path>{leftover});
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"program"});
}

TEST(SelfInstallTest, OnlyTheProgramsOwnLeftoversFromBeforeTheStartAreRemoved) {
    TempFolder folder;
    const auto program = folder / "program";
    write_text(program, "program");
    fs::create_directory(folder / "sub");
    const std::vector<std::string> removed = {".program.update-123", ".program.update-18446744073709551615"};
    const std::vector<std::string> kept_before = {
        ".program.update-",   ".program.update-12a",     ".program.update--1",    ".other.update-123",
        "program.update-123", ".program.update-123.tmp", "sub/.program.update-1",
    };
    for (const auto& name : removed) write_text(folder / name, "old");
    for (const auto& name : kept_before) write_text(folder / name, "old");
    fs::create_directory(folder / ".program.update-7");
    fs::create_symlink(folder / "program", folder / ".program.update-8");
    const auto started = later_than(folder / removed.back());
    // Written by an install that runs now, in another process.
    write_text(folder / ".program.update-456", "new");

    std::vector<fs::path> expected;
    for (const auto& name : removed) expected.push_back(folder / name);
    auto actual = self_install::remove_leftovers(program, started);
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actual, expected);
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const auto& name : kept_before) EXPECT_TRUE(fs::exists(folder / name)) << name;
    for (const char* name : {".program.update-7", ".program.update-8", ".program.update-456", "program"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << name;
    }
}

TEST(SelfInstallTest, TheProcessStartTimeIsWhenTheProcessStarted) {
    const auto before = std::chrono::system_clock::now();
    EXPECT_TRUE(platform::testing::in_child_process([&] {
        const auto started = self_install::process_start_time();
        // Clock ticks of 10 ms at most, and the two clocks read one after the other.
        return started && *started > before - std::chrono::milliseconds(50) &&
               *started <= std::chrono::system_clock::now();
    }));
    const auto own = self_install::process_start_time();
    ASSERT_TRUE(own);
    EXPECT_LT(*own, before);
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

// However the process ends: std::exit, or std::quick_exit as the program does.
TEST(SelfInstallTest, TheProgramStartsOnceThisProcessHasEnded) {
    const std::pair<const char*, void (*)(int)> endings[] = {{"exit", std::exit}, {"quick_exit", std::quick_exit}};
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        TempFolder folder;
        const auto marker = folder / "marker";
        const auto program = folder / "new-program";
        // The new program notes whether the old process was still there when it started.
        // (An ended process that is not yet reaped counts as ended: state Z.)
        write_text(
            program,
            "#!/bin/sh\nstate=$(sed -n 's/^State:[[:space:]]*\\(.\\).*/\\1/p' /proc/$OLD_PID/status 2>/dev/null)\n"
            "if [ -n \"$state\" ] && [ \"$state\" != Z ]; then echo early; else echo after; fi > '" +
                marker.string() + ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n");
        fs::permissions(program, fs::perms(0755));

        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("OLD_PID", std::to_string(::getpid()).c_str(), 1);
            self_install::start_after_exit(program);
            // Stay a moment, as a process does while its exit handling runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            end(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        platform::testing::wait_until([&] { return fs::exists(marker); }, platform::testing::patience);
        EXPECT_EQ(read_text(marker), "after\n");
    }
}

TEST(SelfInstallTest, WithoutASystemBusTheSystemIsNotShuttingDown) {
    platform::testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(self_install::system_is_shutting_down());
}

}  // namespace
