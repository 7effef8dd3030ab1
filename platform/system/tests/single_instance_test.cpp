/*
 * Exercises the single-instance guard at three levels. The Claim tests play both the first and the
 * later start inside one process, through claim() or through raw bytes written to the guard's
 * socket. The ActivationToken and RuntimeFolder tests check which token is accepted and which
 * folder holds the lock and socket. The TwoProcesses tests start a real probe program through
 * Probe, wait for its "ready" line, start it again and read what the first one received. Tests use
 * temporary folders of their own, so guards under the same name do not meet.
 */
#include "platform/system/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "platform/testing/files.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/processes.hpp"

namespace platform::single_instance {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

// The same name is the probe program's default identifier, so lock and socket files are called
// com.example.probe.lock and com.example.probe.sock in both kinds of test.
constexpr const char* probe_name = "com.example.probe";

// Collects launches handed over to a guard.
struct Inbox {
    // A promise takes one value, and a second set_value throws, so an Inbox suits tests that
    // expect exactly one launch.
    std::promise<Launch> first;
    // The handler keeps a pointer to this Inbox. Declare the Inbox before the guard, so that the
    // guard is destroyed first.
    LaunchHandler handler() {
        return [this](Launch launch) { first.set_value(std::move(launch)); };
    }
};

// Leaves behind what a killed instance leaves: a lock file and a socket file nobody listens on.
void leave_stale_files(const std::filesystem::path& folder) {
    // Only the file is made and no flock is taken on it, just as the kernel drops a dead process's
    // lock but leaves its file.
    testing::write_text(folder / (std::string(probe_name) + ".lock"), "");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / (std::string(probe_name) + ".sock")).string();
    // The extra byte copies the terminating NUL. The whole path has to fit in sun_path, which is
    // 108 bytes on Linux, so the folder path must stay short.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind() creates the socket file and closing the descriptor does not remove it. As listen()
    // was not called, a later connect to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(Claim, LaterStartHandsItsArgumentsAndFolderToTheFirst) {
    TempFolder folder;
    Inbox inbox;
    auto first = claim(folder.path(), probe_name, {{"/bin/app"}, "/"}, inbox.handler());
    ASSERT_TRUE(first);
    // A non-null guard means this start is the first one; a later start gets success with a null
    // guard.
    ASSERT_NE(first->get(), nullptr);

    // The arguments cover what a text-based hand-over could spoil: spaces, an empty argument in
    // the middle and two bytes that are not valid UTF-8. The explicit length 2 fixes how many
    // bytes the last one has.
    const Launch later{{"/bin/app", "myapp://reset-password?token=a b", "", std::string("\xff\x01", 2)},
                       "/home/ada/work folder"};
    auto second = claim(folder.path(), probe_name, later, [](Launch) { FAIL() << "a later start never listens"; });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->get(), nullptr);

    // get() blocks until the handler has run, so the test needs no polling; it has no time limit
    // either.
    auto received = inbox.first.get_future().get();
    EXPECT_EQ(received.argv, later.argv);
    EXPECT_EQ(received.working_folder, later.working_folder);
}

TEST(Claim, StaleFilesOfAKilledInstanceDoNotBlockANewFirstStart) {
    TempFolder folder;
    leave_stale_files(folder.path());
    Inbox inbox;
    auto first = claim(folder.path(), probe_name, {{"/bin/app"}, "/"}, inbox.handler());
    ASSERT_TRUE(first) << first.error();
    ASSERT_NE(first->get(), nullptr);

    // This start is expected to hand over and not to listen, so it passes no handler. Its "x"
    // reaching the inbox shows that the first guard listens on a new socket in place of the stale
    // one.
    ASSERT_TRUE(claim(folder.path(), probe_name, {{"/bin/app", "x"}, "/"}, nullptr));
    EXPECT_EQ(inbox.first.get_future().get().argv.back(), "x");
}

TEST(Claim, EndedInstanceRemovesItsSocketAndFreesTheName) {
    TempFolder folder;
    auto first = claim(folder.path(), probe_name, {{"/bin/app"}, "/"}, [](Launch) {});
    // Two checks in one: claim() succeeded, and the guard it returned is not null.
    ASSERT_TRUE(first && *first);
    // Destroying the guard is what ends the instance here. The claim result itself remains, now
    // holding a null pointer.
    first->reset();
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(probe_name) + ".sock")));

    auto next = claim(folder.path(), probe_name, {{"/bin/app"}, "/"}, [](Launch) {});
    ASSERT_TRUE(next);
    EXPECT_NE(next->get(), nullptr);
}

TEST(Claim, LockHeldWithoutAListenerFailsAfterWaiting) {
    TempFolder folder;
    const auto lock_path = folder / (std::string(probe_name) + ".lock");
    // A flock belongs to the open file description, so the lock held through this descriptor
    // conflicts with another open of the same file, even in the same process.
    const int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The name is taken but there is no socket to connect to. The 50 ms replace the default
    // patience, so the failure comes quickly.
    auto claimed = claim(folder.path(), probe_name, {{"/bin/app"}, "/"}, nullptr, std::chrono::milliseconds(50));
    ::close(holder);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(), "the running instance did not answer");
}

// Sends `bytes` over a fresh connection to the guard's socket as a later start
// would, and answers the guard's reply ("" when none came within `patience`).
std::string raw_hand_over(const std::filesystem::path& folder, const std::string& bytes,
                          std::chrono::milliseconds patience) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / (std::string(probe_name) + ".sock")).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // A failed connection gives the same "" as a missing reply, so callers compare with the
        // exact reply they expect.
        return "";
    }
    // An oversize message is cut off by the guard: the rest cannot be sent.
    for (std::string_view rest = bytes; !rest.empty();) {
        // Once the guard has closed its end, a plain send would raise SIGPIPE and end the whole
        // test program. With MSG_NOSIGNAL it returns an error and the loop stops.
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        // send() may take just part of the data, so the loop goes on with what is left.
        rest.remove_prefix(static_cast<size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
    // The shutdown above ends the message but closes the sending direction only, so the reply can
    // still be read on the same connection.
    std::string reply;
    pollfd ready{fd, POLLIN, 0};
    char buffer[64];
    // The patience applies to each wait for data, not to the whole reply. The loop ends when a
    // wait times out, when the guard closes the connection or on an error, and keeps what was read
    // until then.
    while (::poll(&ready, 1, static_cast<int>(patience.count())) > 0) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return reply;
}

// A hand-over the running instance cannot take is answered at once, so the
// later start ends instead of retrying and then running beside it.
TEST(Claim, OversizeOrMalformedHandOverIsRefusedAtOnce) {
    TempFolder folder;
    testing::LogCapture log;
    // Atomic because the handler runs while the test's thread is busy inside raw_hand_over() or
    // claim(), so on another thread.
    std::atomic<int> delivered{0};
    auto first = claim(folder.path(), probe_name, {{"/bin/app"}, "/"}, [&](Launch) { ++delivered; });
    ASSERT_TRUE(first && *first);

    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;  // in the guard's line: what it read, never that the sender stalled
    };
    // 1048576 is 1 << 20. The string is a named local because the table below stores its c_str(),
    // which must remain valid while the rows are used.
    const std::string too_long = "the command line is longer than 1048576 bytes";
    // A well-formed message is the protocol name, the working folder, the token and then the
    // arguments, each ended by a NUL: "single-instance/2", "/", "" and "/bin/app" in the first
    // row, which fails by size alone with 2 << 20 = 2097152 extra bytes. "cut short" lacks only
    // the last NUL, and "no token field" stops after the folder. The s suffix keeps the embedded
    // NULs, at which a plain literal would end when converted to a string.
    const Case cases[] = {
        {"over 1 MiB", "single-instance/2\0/\0\0/bin/app\0"s + std::string(2 << 20, 'x') + "\0"s, too_long.c_str()},
        {"another protocol", "other/1\0/\0\0/bin/app\0"s, "not a command line"},
        {"the earlier protocol", "single-instance/1\0/\0/bin/app\0"s, "not a command line"},
        {"cut short", "single-instance/2\0/\0\0/bin/app"s, "not a command line"},
        {"no token field", "single-instance/2\0/\0"s, "not a command line"},
        {"empty", "", "not a command line"},
    };
    const auto refusal_line = [](const std::string& reason) {
        return "WARN refused a hand-over from a later start: " + reason;
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raw_hand_over(folder.path(), c.bytes, testing::patience), "refused") << c.name;
        // Exactly one line is expected per row, so a repeated refusal, or a line left over from
        // the row before, fails here.
        EXPECT_EQ(log.take("single_instance"), std::vector<std::string>{refusal_line(c.reason)}) << c.name;
    }
    EXPECT_EQ(delivered, 0);

    // A later start whose own command line is too long ends at once as handed
    // over, without waiting out its patience.
    const auto started = std::chrono::steady_clock::now();
    // The patience given is twice the bound checked below. A start that kept retrying until its
    // patience ran out would take about 2 * patience and break the limit of one.
    auto oversize = claim(folder.path(), probe_name, {{"/bin/app", std::string(2 << 20, 'x')}, "/"}, nullptr,
                          2 * testing::patience);
    ASSERT_TRUE(oversize) << oversize.error();
    EXPECT_EQ(oversize->get(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, testing::patience);
    // Both ends run in this process and log to the same capture, so the guard's refusal comes
    // first and the later start's own warning second.
    EXPECT_EQ(log.take("single_instance"),
              (std::vector<std::string>{refusal_line(too_long),
                                        "WARN the running instance refused this start's command line"}));
    EXPECT_EQ(delivered, 0);

    // The count is read as soon as claim() returns, so the guard has to run the handler before it
    // answers the later start.
    ASSERT_TRUE(claim(folder.path(), probe_name, {{"/bin/app", "x"}, "/"}, nullptr));
    EXPECT_EQ(delivered, 1) << "the guard still serves later starts";
}

// What may pass as an activation token, at either end of the hand-over.
struct TokenCase {
    const char* name;
    std::string token;
    bool acceptable;
};
// Both token tests use this table, so the check function and the running instance are held to the
// same rule. The rows at 256 and 257 bytes pin the limit from both sides. A hex escape takes in
// every hex digit that follows it, so keep a character that is not one, like the "[" after \x1b,
// right behind it.
const TokenCase token_cases[] = {
    {"a startup id with its time", "gnome-shell-1234-host-app-0_TIME5678", true},
    {"a UUID", "0f9c2a4e-51b7-4c1e-9a55-2f4d6c0b8e17", true},
    {"every printable ASCII byte but the space",
     [] {
         std::string all;
         // From '!' (0x21) to '~' (0x7e) are 94 characters. The space (0x20) and DEL (0x7f) lie
         // just outside and have rows of their own.
         for (char c = '!'; c <= '~'; ++c) all += c;
         return all;
     }(),
     true},
    {"256 bytes", std::string(256, 'a'), true},
    {"257 bytes", std::string(257, 'a'), false},
    {"a megabyte", std::string(1 << 20, 'a'), false},
    {"empty", "", false},
    {"a space", "token with spaces", false},
    {"a new line that would forge a log line", "abc\nWARN forged", false},
    {"an escape sequence", "abc\x1b[2J", false},
    {"a tab", "abc\tdef", false},
    {"DEL", "abc\x7f", false},
    {"UTF-8", "t\xc3\xa9l\xc3\xa9phone", false},
    {"a lone high byte", "abc\xff", false},
};

TEST(ActivationToken, OnlyOneWordOfPrintableAsciiUpTo256BytesIsAcceptable) {
    for (const auto& c : token_cases) EXPECT_EQ(is_acceptable_activation_token(c.token), c.acceptable) << c.name;
}

// The running instance checks the token itself: the socket is open to any
// program of the user. A token it cannot take is dropped, quietly and never
// logged, and the command line still arrives.
TEST(ActivationToken, TheRunningInstanceDropsAnUnacceptableTokenAndKeepsTheLaunch) {
    TempFolder folder;
    testing::LogCapture log;
    // The handler appends from the guard's side while this thread waits for a reply, so both take
    // the mutex to touch the list.
    std::mutex mutex;
    std::vector<Launch> delivered;
    auto first = claim(folder.path(), probe_name, {{"/bin/app"}, "/"}, [&](Launch launch) {
        std::lock_guard lock(mutex);
        delivered.push_back(std::move(launch));
    });
    ASSERT_TRUE(first && *first);
    using namespace std::string_literals;
    for (const auto& c : token_cases) {
        // The 256 and 257 byte rows stay in; only the megabyte row is left out.
        if (c.token.size() > 1000) continue;  // a megabyte is the oversize message's case
        // The token sits between the folder and the arguments. For the empty row the message holds
        // two NULs in a row, which is a present but empty field and not a missing one. In "\0x\0"
        // the escape ends before the x, so the second argument is "x".
        const std::string message = "single-instance/2\0/home\0"s + c.token + "\0/bin/app\0x\0"s;
        // An unacceptable token must still be answered with "ok", as the launch itself is
        // accepted. The reply comes after the delivery, so the list can be read without waiting.
        ASSERT_EQ(raw_hand_over(folder.path(), message, testing::patience), "ok") << c.name;
        std::lock_guard lock(mutex);
        ASSERT_FALSE(delivered.empty()) << c.name;
        EXPECT_EQ(delivered.back().argv, (std::vector<std::string>{"/bin/app", "x"})) << c.name;
        EXPECT_EQ(delivered.back().working_folder, "/home") << c.name;
        // A rejected token arrives as an empty string, the same as when none was sent.
        EXPECT_EQ(delivered.back().activation_token, c.acceptable ? c.token : "") << c.name;
    }
    EXPECT_TRUE(log.take("single_instance").empty()) << "dropped quietly";
}

TEST(ActivationToken, ComesFromXdgActivationTokenElseDesktopStartupId) {
    struct Case {
        const char* name;
        // nullopt stands for a variable that is not set, as opposed to one set to an empty string;
        // the table has rows for both.
        std::optional<std::string> xdg_activation_token;
        std::optional<std::string> desktop_startup_id;
        std::string expected;
    };
    // The variable is chosen first and the token checked afterwards. An empty XDG_ACTIVATION_TOKEN
    // falls through to the startup id, but "a b" is chosen, fails the check and gives "", although
    // "x11-id_TIME1" would have been acceptable.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, ""},
        {"the Wayland token", "wayland-token", std::nullopt, "wayland-token"},
        {"the X11 startup id", std::nullopt, "x11-id_TIME1", "x11-id_TIME1"},
        {"both: the Wayland token wins", "wayland-token", "x11-id_TIME1", "wayland-token"},
        {"an empty Wayland token", "", "x11-id_TIME1", "x11-id_TIME1"},
        {"an unacceptable token is none", "a b", "x11-id_TIME1", ""},
        {"an oversize startup id is none", std::nullopt, std::string(257, 'a'), ""},
    };
    for (const auto& c : cases) {
        // Both variables are controlled in each row, so a token from the session that runs the
        // tests cannot change the result.
        ScopedEnv xdg("XDG_ACTIVATION_TOKEN", c.xdg_activation_token);
        ScopedEnv desktop("DESKTOP_STARTUP_ID", c.desktop_startup_id);
        EXPECT_EQ(activation_token_from_environment(), c.expected) << c.name;
    }
}

TEST(RuntimeFolder, UsesThePrivateRuntimeFolder) {
    TempFolder runtime;
    ScopedEnv variable("XDG_RUNTIME_DIR", runtime.path().string());
    // The runtime folder is used as it is. The fallback, in contrast, adds a subfolder named after
    // the program.
    EXPECT_EQ(*runtime_folder(probe_name), runtime.path());
}

// When the runtime folder cannot be used, the fallback lies in the user's own
// cache folder: a folder in the shared temporary folder could be made first by
// another user, and the guard would be lost.
TEST(RuntimeFolder, FallbackLiesInTheUsersOwnCacheFolder) {
    TempFolder runtime;
    TempFolder home;
    TempFolder temporary;
    ScopedEnv home_variable("HOME", home.path().string());
    ScopedEnv temporary_variable("TMPDIR", temporary.path().string());
    // Only root can give a folder to another user. Without root, the ownership steps are left out
    // or replaced by a change of permissions.
    const bool root = ::geteuid() == 0;
    // Another user got to the old fallback in the temporary folder first.
    const auto squatted = temporary / (std::string(probe_name) + "-" + std::to_string(::geteuid()));
    ::mkdir(squatted.c_str(), 0700);
    if (root) {
        ASSERT_EQ(::chown(squatted.c_str(), testing::other_user, testing::other_user), 0);
    }

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> cache_variable;
        std::filesystem::path expected;
    };
    // The order of the rows matters. Each arrange step changes the same runtime folder and nothing
    // restores it: the last two rows do nothing and rely on the second having left the folder
    // unusable.
    const Case cases[] = {
        {"runtime folder open to others", [&] { ::chmod(runtime.path().c_str(), 0755); }, std::nullopt,
         home / ".cache" / probe_name},
        {"runtime folder of another user",
         [&] {
             ::chmod(runtime.path().c_str(), 0700);
             // As root the mode stays 0700 and only the owner is wrong, so ownership is tested by
             // itself. Otherwise 0750 gives the group access, which also rules the folder out.
             if (root) {
                 ASSERT_EQ(::chown(runtime.path().c_str(), testing::other_user, testing::other_user), 0);
             } else {
                 ::chmod(runtime.path().c_str(), 0750);
             }
         },
         std::nullopt, home / ".cache" / probe_name},
        {"configured cache folder", [] {}, (home / "cache").string(), home / "cache" / probe_name},
        {"relative cache folder is ignored", [] {}, "cache", home / ".cache" / probe_name},
    };
    ScopedEnv runtime_variable("XDG_RUNTIME_DIR", runtime.path().string());
    for (const auto& c : cases) {
        c.arrange();
        ScopedEnv cache_variable("XDG_CACHE_HOME", c.cache_variable);
        const auto folder = runtime_folder(probe_name);
        ASSERT_TRUE(folder) << c.name << ": " << folder.error();
        EXPECT_EQ(*folder, c.expected) << c.name;
        // runtime_folder() must have created the folder, not just named it. In the second and
        // fourth rows it finds the one made for the first row and has to accept it again.
        struct stat info {};
        ASSERT_EQ(::stat(folder->c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
    }
    {
        // Until now the variable named an unusable folder; in this block it is not set at all,
        // which must lead to the same fallback.
        ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv cache_variable("XDG_CACHE_HOME", std::nullopt);
        EXPECT_EQ(*runtime_folder(probe_name), home / ".cache" / probe_name) << "no runtime folder at all";
    }
}

TEST(RuntimeFolder, FallbackFolderOpenToOthersOrOfAnotherUserIsRefused) {
    TempFolder home;
    ScopedEnv runtime_variable("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv cache_variable("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home_variable("HOME", home.path().string());
    const auto fallback = home / ".cache" / probe_name;
    // The folder is made in advance, and the chmod below sets 0755 whatever the umask is. An
    // existing folder that is open to others must be refused, not tightened and used.
    std::filesystem::create_directories(fallback);
    ::chmod(fallback.c_str(), 0755);
    auto folder = runtime_folder(probe_name);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), fallback.string() + " is not a private folder of this user");

    // The first half has already been checked at this point, though the run reports the whole test
    // as skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
    ::chmod(fallback.c_str(), 0700);
    // The mode went back to 0700 just before, so the owner is the only reason left for a refusal.
    ASSERT_EQ(::chown(fallback.c_str(), testing::other_user, testing::other_user), 0);
    folder = runtime_folder(probe_name);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), fallback.string() + " is not a private folder of this user");
}

// One run of a small program that uses the plugin (see single_instance_probe.cpp).
class Probe {
public:
    // `environment` is added to this test's own, which lends the probe no activation token.
    Probe(const std::vector<std::string>& arguments, const std::filesystem::path& working_folder,
          const std::filesystem::path& runtime, const std::vector<std::string>& environment = {}) {
        // O_CLOEXEC keeps the original pipe ends out of spawned programs, while the dup2 copies on
        // 0 and 1 stay open there. A probe that inherited the writing end of its own input would
        // not see it close, and finish() would hang.
        int input[2];
        int output[2];
        ::pipe2(input, O_CLOEXEC);
        ::pipe2(output, O_CLOEXEC);
        // Only standard input and output are redirected. The probe's log lines go to standard
        // error, which it shares with the test.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());

        // The program's path is argv[0], which is why the expected "argv" lists below begin with
        // SINGLE_INSTANCE_PROBE.
        std::vector<std::string> argv_text{SINGLE_INSTANCE_PROBE};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment_text{"XDG_RUNTIME_DIR=" + runtime.string()};
        environment_text.insert(environment_text.end(), environment.begin(), environment.end());
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            // The test's own runtime folder and activation variables are left out, so the values
            // placed in front are the only ones the probe sees.
            if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("XDG_ACTIVATION_TOKEN=") &&
                !text.starts_with("DESKTOP_STARTUP_ID=")) {
                environment_text.emplace_back(text);
            }
        }
        // The list points into the strings themselves, so the vectors must live on unchanged until
        // the spawn. posix_spawn needs the null pointer at the end of both lists.
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> list;
            for (auto& text : texts) list.push_back(text.data());
            list.push_back(nullptr);
            return list;
        };
        auto argv = pointers(argv_text);
        auto environment_pointers = pointers(environment_text);
        spawned_ = ::posix_spawn(&pid_, SINGLE_INSTANCE_PROBE, &actions, nullptr, argv.data(),
                                 environment_pointers.data()) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        // The parent has just closed its copies of the probe's ends. If it kept output[1], reading
        // would not reach the end of the output even after the probe has ended.
        stdin_ = input[1];
        stdout_ = ::fdopen(output[0], "r");
    }
    ~Probe() {
        // A probe that has not been waited for is killed and reaped here, so a test that stops at
        // a failed ASSERT leaves no process behind.
        if (spawned_ && !ended_) kill();
        if (stdin_ >= 0) ::close(stdin_);
        std::fclose(stdout_);
    }
    // An object owns a process, a descriptor and a stream, and a copy would release them a second
    // time.
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The next line of standard output; empty at its end.
    std::string next_line() {
        char* line = nullptr;
        size_t capacity = 0;
        // Blocks until the probe writes a line or its output ends. getline() allocates the buffer,
        // which has to be freed in both cases.
        const ssize_t length = ::getline(&line, &capacity, stdout_);
        std::string text = length > 0 ? std::string(line, static_cast<size_t>(length)) : "";
        std::free(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    std::string rest_of_output() {
        std::string all;
        // An empty line looks like the end of the output and stops the loop. The call blocks while
        // the probe is running and silent, so use it after the probe has ended.
        for (std::string line = next_line(); !line.empty(); line = next_line()) all += line + "\n";
        return all;
    }
    // Closes standard input (the probe's signal to end) and waits for the exit code.
    int finish() {
        ::close(stdin_);
        // Marks the descriptor as closed, so that the destructor does not close a number that may
        // since belong to another file.
        stdin_ = -1;
        return wait();
    }
    // Waits without a time limit. The result is -1 when the probe was not started, cannot be
    // waited for or was ended by a signal, so it differs from the exit codes 0 to 255.
    int wait() {
        int status = 0;
        if (!spawned_ || ::waitpid(pid_, &status, 0) != pid_) return -1;
        // From here on the process id may be given to another process, and the destructor must not
        // send it a signal.
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The exit code, or -1 when it has not ended within `deadline` (it is killed then).
    int wait_for(std::chrono::milliseconds deadline) {
        const bool ended = testing::wait_until(
            [&] {
                int status = 0;
                // With WNOHANG, waitpid returns 0 while the probe runs, which differs from pid_
                // and means another try. The call that succeeds also reaps the probe, so its exit
                // code is kept in code_ at once.
                if (!spawned_ || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                ended_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            deadline);
        if (!ended) kill();
        return ended ? code_ : -1;
    }
    // SIGKILL cannot be caught, so the probe runs no cleanup and its socket file remains. The wait
    // reaps it, and by then the kernel has released its lock.
    void kill() {
        ::kill(pid_, SIGKILL);
        wait();
    }

private:
    pid_t pid_ = -1;
    bool spawned_ = false;
    bool ended_ = false;
    int code_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
};

TEST(TwoProcesses, SecondStartEndsWithZeroAndDeliversArgumentsAndFolder) {
    TempFolder runtime;
    TempFolder work;
    Probe first({}, "/", runtime.path());
    // Waiting for "ready" settles who is first. Without it the two processes would race for the
    // name.
    ASSERT_EQ(first.next_line(), "ready");

    Probe second({"myapp://reset-password?token=abc"}, work.path(), runtime.path());
    EXPECT_EQ(second.wait(), 0);
    // A second start that went on as a first instance would have printed "ready" here.
    EXPECT_EQ(second.rest_of_output(), "");  // it never got past the plugin

    const auto delivered = Json::parse(first.next_line());
    EXPECT_EQ(delivered["argv"], Json::array({SINGLE_INSTANCE_PROBE, "myapp://reset-password?token=abc"}));
    EXPECT_EQ(delivered["cwd"], work.path().string());

    // Another start after the first delivery shows that the running instance goes on listening.
    Probe third({"a", "b"}, "/", runtime.path());
    EXPECT_EQ(third.wait(), 0);
    EXPECT_EQ(Json::parse(first.next_line())["argv"], Json::array({SINGLE_INSTANCE_PROBE, "a", "b"}));
    // Closing its input makes the probe leave its loop and return 0 from main.
    EXPECT_EQ(first.finish(), 0);
}

// The launcher's token travels with the command line to the running
// instance's focus call; the second start takes it out of its environment, so
// nothing it could start reuses it. A start without one hands over none.
TEST(TwoProcesses, SecondStartHandsOverItsActivationTokenOnceAndDropsAnUnacceptableOne) {
    TempFolder runtime;
    TempFolder reports;
    Probe first({}, "/", runtime.path());
    ASSERT_EQ(first.next_line(), "ready");

    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::string delivered;
    };
    // The first row sets both variables, and the Wayland one is the one delivered. In the last two
    // rows the token is dropped by the rules tested above, while the launch must arrive all the
    // same.
    const Case cases[] = {
        {"Wayland", {"XDG_ACTIVATION_TOKEN=0f9c2a4e-51b7", "DESKTOP_STARTUP_ID=x11-id_TIME1"}, "0f9c2a4e-51b7"},
        {"X11", {"DESKTOP_STARTUP_ID=gnome-shell-12-host-app-0_TIME42"}, "gnome-shell-12-host-app-0_TIME42"},
        {"none", {}, ""},
        {"a token with a control byte", {"XDG_ACTIVATION_TOKEN=abc\x1b[2J"}, ""},
        {"an oversize token", {"XDG_ACTIVATION_TOKEN=" + std::string(300, 'a')}, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets a report file of its own, so one start's report is not mistaken for
        // another's.
        const auto report = reports / std::to_string(n++);
        auto environment = c.environment;
        environment.push_back("PROBE_ENVIRONMENT_AT_EXIT=" + report.string());
        Probe second({"myapp://open"}, "/", runtime.path(), environment);
        EXPECT_EQ(second.wait_for(testing::patience), 0) << c.name;
        const auto delivered = Json::parse(first.next_line());
        EXPECT_EQ(delivered["token"], c.delivered) << c.name;
        EXPECT_EQ(delivered["argv"], Json::array({SINGLE_INSTANCE_PROBE, "myapp://open"})) << c.name;
        // The probe writes a line for each of the two variables still set when it exits. An empty
        // report therefore means both were removed, also in the rows where the token was not
        // acceptable.
        EXPECT_EQ(testing::read_text(report), "") << c.name << ": left in the second start's environment";
    }
    EXPECT_EQ(first.finish(), 0);
}

// Over 1 MiB of arguments (several, since one argument may hold 128 KiB at most).
TEST(TwoProcesses, OversizeSecondStartEndsWithZeroAndOpensNothing) {
    TempFolder runtime;
    Probe first({}, "/", runtime.path());
    ASSERT_EQ(first.next_line(), "ready");

    const auto started = std::chrono::steady_clock::now();
    // 12 * 100,000 = 1,200,000 bytes, above the limit of 1,048,576, while each argument stays
    // below the 131,072 that Linux allows for one.
    Probe oversize(std::vector<std::string>(12, std::string(100'000, 'x')), "/", runtime.path());
    EXPECT_EQ(oversize.wait_for(testing::patience), 0);
    EXPECT_EQ(oversize.rest_of_output(), "");  // no "ready": it never ran as a first instance
    // Without waiting out the guard's limit on a sender (the reason the guard
    // gives is checked in Claim) or its own patience (it would fail then).
    EXPECT_LT(std::chrono::steady_clock::now() - started, testing::patience);

    // The refusal must not have harmed the running instance. The next line it prints is this
    // start's, so nothing was delivered for the oversize one.
    Probe later({"after"}, "/", runtime.path());
    EXPECT_EQ(later.wait_for(testing::patience), 0);
    EXPECT_EQ(Json::parse(first.next_line())["argv"], Json::array({SINGLE_INSTANCE_PROBE, "after"}));
    EXPECT_EQ(first.finish(), 0);
}

TEST(TwoProcesses, KilledInstanceDoesNotBlockTheNextFirstStart) {
    TempFolder runtime;
    {
        Probe killed({}, "/", runtime.path());
        ASSERT_EQ(killed.next_line(), "ready");
        killed.kill();
    }
    // Confirms that the setup is the intended one: a clean exit would have removed the socket file
    // and left nothing to recover from.
    ASSERT_TRUE(std::filesystem::exists(runtime / "com.example.probe.sock"));  // left behind

    Probe next({}, "/", runtime.path());
    EXPECT_EQ(next.next_line(), "ready");
    // Printing "ready" alone does not prove that the new instance can be reached, so another start
    // has to get through to it over the replaced socket.
    Probe later({}, "/", runtime.path());
    EXPECT_EQ(later.wait(), 0);
    EXPECT_EQ(Json::parse(next.next_line())["argv"], Json::array({SINGLE_INSTANCE_PROBE}));
    EXPECT_EQ(next.finish(), 0);
}

}  // namespace
}  // namespace platform::single_instance
