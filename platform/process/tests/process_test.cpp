#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/environment.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/processes.hpp"

namespace platform::process {
namespace {

using namespace std::chrono_literals;
using platform::testing::lines_written;
using platform::testing::patience;
using platform::testing::process_exists;
using platform::testing::process_runs;
using platform::testing::read_text;
using platform::testing::TempFolder;
using platform::testing::wait_until;
using platform::testing::watch_until_flood_stalls;

// The scripted child program (see its source for the script steps).
const std::filesystem::path scripted_child = SCRIPTED_CHILD;

Spawned start(const std::string& script, Environment extra = {}) {
    extra.emplace_back("FAKE_WATCHER_SCRIPT", script);
    auto spawned = spawn(scripted_child, extra);
    EXPECT_TRUE(spawned.ok()) << spawned.error();
    return std::move(*spawned);
}

// Every event up to the end of the channel.
std::vector<Event> all_events(Spawned& spawned) {
    std::vector<Event> events;
    while (auto event = spawned.events.receive()) events.push_back(std::move(*event));
    return events;
}

TEST(Spawn, StreamsLinesAsReadAndEndsWithTheExitCode) {
    auto spawned = start(R"(out:first;err:warning\r;raw:no line feed \xff;exit:3)");
    const auto events = all_events(spawned);
    ASSERT_EQ(events.size(), 4u);
    // The two streams are read by separate threads: only the order within a
    // stream and the termination coming last are fixed.
    std::vector<std::string> out;
    std::vector<std::string> err;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (auto* line = std::get_if<StdoutLine>(&events[i])) out.push_back(line->bytes);
        if (auto* line = std::get_if<StderrLine>(&events[i])) err.push_back(line->bytes);
    }
    EXPECT_EQ(out, (std::vector<std::string>{"first", "no line feed \xff"}));
    EXPECT_EQ(err, (std::vector<std::string>{"warning\r"}));
    const auto* end = std::get_if<Terminated>(&events.back());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->code, 3);
    EXPECT_EQ(end->signal, std::nullopt);
}

TEST(Spawn, KillEndsTheChildWithItsSignalAndLeavesNoZombie) {
    TempFolder dir;
    auto spawned = start("pid:" + (dir / "pid").string() + ";out:ready;hang");
    auto first = spawned.events.receive();
    ASSERT_TRUE(first && std::holds_alternative<StdoutLine>(*first));
    const int pid = spawned.child->pid();
    EXPECT_EQ(read_text(dir / "pid"), std::to_string(pid));

    ASSERT_TRUE(spawned.child->kill().ok());
    const auto events = all_events(spawned);
    ASSERT_EQ(events.size(), 1u);
    const auto* end = std::get_if<Terminated>(&events.back());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->code, std::nullopt);
    EXPECT_EQ(end->signal, SIGKILL);
    // Reaped: no zombie under our pid, and the pid is not ours to wait for.
    EXPECT_FALSE(process_exists(pid));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_TRUE(spawned.child->kill().ok()) << "killing an ended child is no failure";
}

TEST(Spawn, DroppingTheHandleClosesStandardInputButDoesNotKill) {
    auto spawned = start("wait-stdin;out:input closed;exit:0");
    spawned.child.reset();
    const auto events = all_events(spawned);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<StdoutLine>(events[0]).bytes, "input closed");
    EXPECT_EQ(std::get<Terminated>(events[1]).code, 0);
}

TEST(Spawn, AddsTheExtraEnvironmentOnTopOfTheHostsInOrder) {
    TempFolder dir;
    ::setenv("PROCESS_TEST_INHERITED", "from host", 1);
    ::setenv("PROCESS_TEST_REPLACED", "old", 1);
    auto spawned =
        start("env:" + (dir / "env").string(), {{"PROCESS_TEST_REPLACED", "new"}, {"PROCESS_TEST_ADDED", "a=b c"}});
    all_events(spawned);
    std::vector<std::string> lines;
    std::istringstream dump(read_text(dir / "env"));
    for (std::string line; std::getline(dump, line);) lines.push_back(line);
    const auto position = [&](const std::string& entry) {
        return std::find(lines.begin(), lines.end(), entry) - lines.begin();
    };
    EXPECT_LT(position("PROCESS_TEST_INHERITED=from host"), static_cast<long>(lines.size()));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("PROCESS_TEST_REPLACED="); }),
              1);
    EXPECT_LT(position("PROCESS_TEST_REPLACED=new"), position("PROCESS_TEST_ADDED=a=b c"));
    EXPECT_LT(position("PROCESS_TEST_ADDED=a=b c"), static_cast<long>(lines.size()));
}

// The host may change a variable for its own libraries alone (see
// platform/core/environment.hpp); its children still get the value it started with.
TEST(Spawn, GivesBackTheValuesTheHostStartedWith) {
    TempFolder dir;
    ::setenv("PROCESS_TEST_STEERED", "as started", 1);
    ::unsetenv("PROCESS_TEST_STEERED_UNSET");
    for (const char* name : {"PROCESS_TEST_STEERED", "PROCESS_TEST_STEERED_UNSET", "PROCESS_TEST_STEERED_GIVEN"}) {
        environment::set_for_this_process_only(name, "for the host alone");
    }
    auto spawned = start("env:" + (dir / "env").string(), {{"PROCESS_TEST_STEERED_GIVEN", "given"}});
    all_events(spawned);
    std::vector<std::string> steered;
    std::istringstream dump(read_text(dir / "env"));
    for (std::string line; std::getline(dump, line);) {
        if (line.starts_with("PROCESS_TEST_STEERED")) steered.push_back(line);
    }
    std::sort(steered.begin(), steered.end());
    EXPECT_EQ(steered,
              (std::vector<std::string>{"PROCESS_TEST_STEERED=as started", "PROCESS_TEST_STEERED_GIVEN=given"}));
    EXPECT_STREQ(::getenv("PROCESS_TEST_STEERED"), "for the host alone") << "the host keeps its own value";
}

TEST(Spawn, ChildInheritsOnlyItsThreeStandardDescriptors) {
    TempFolder dir;
    // A descriptor of ours without close-on-exec must still stay here.
    const int leaky = ::dup(STDOUT_FILENO);
    ASSERT_GE(leaky, 3);
    auto spawned = start("fds:" + (dir / "fds").string());
    all_events(spawned);
    ::close(leaky);
    EXPECT_EQ(read_text(dir / "fds"), "0\n1\n2\n");
}

TEST(Spawn, EndlessLineArrivesInBoundedPieces) {
    auto spawned = start("line:" + std::to_string(max_line_bytes * 2 + 10));
    const auto events = all_events(spawned);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<StdoutLine>(events[0]).bytes.size(), max_line_bytes);
    EXPECT_EQ(std::get<StdoutLine>(events[1]).bytes.size(), max_line_bytes);
    EXPECT_EQ(std::get<StdoutLine>(events[2]).bytes.size(), 10u);
}

// A child that writes without end while nobody reads is held back by the pipe
// and the one-event channel: the lines it manages to write stay bounded.
TEST(Spawn, FloodingChildIsSlowedNotBuffered) {
    TempFolder dir;
    const auto counter = dir / "written";
    auto spawned = start("flood:" + counter.string());
    // Wait until the child is stuck: its count stops moving.
    const auto [unchanged, previous] = watch_until_flood_stalls(counter);
    ASSERT_EQ(unchanged, 10) << "the flooding child never blocked";
    // ~90-byte lines: a 64 KiB pipe, the reader's 16 KiB buffer and one event.
    EXPECT_LT(previous, 2000u);

    // Reading lets it go on.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(spawned.events.receive());
    EXPECT_GT(lines_written(counter), previous);
    ASSERT_TRUE(spawned.child->kill().ok());
    while (auto event = spawned.events.receive()) {
    }
}

// Kills the given processes should the test still wait for them after
// `deadline`, so a fault shows as a failure rather than a hang. Longer than
// every wait it guards: a process it ended must not pass for one that ended
// by itself.
// Well past every wait of a test on `patience`, one after another.
constexpr auto watchdog_time = 4 * patience;

class Watchdog {
public:
    Watchdog(std::vector<int> pids, std::chrono::milliseconds deadline)
        : thread_([this, pids = std::move(pids), deadline] {
              std::unique_lock lock(mutex_);
              if (cancelled_.wait_for(lock, deadline, [&] { return done_; })) return;
              for (int pid : pids) ::kill(pid, SIGKILL);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cancelled_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool done_ = false;
    std::thread thread_;
};

int pid_in(const std::filesystem::path& file) {
    wait_until([&] { return !read_text(file).empty(); }, patience);
    const std::string text = read_text(file);
    return text.empty() ? 0 : std::stoi(text);
}

// A child's own children belong to it: its end is its exit, even when one of
// them keeps the output open, and they go with it.
TEST(Spawn, ChildrenOfTheChildNeitherDelayItsEndNorOutliveIt) {
    struct Case {
        const char* name;
        const char* script;
        bool kill;
        std::optional<std::int32_t> code;
        std::optional<std::int32_t> signal;
    };
    const Case cases[] = {
        {"exits, leaving a child that holds its output", "out:last words;fork:{};exit:3", false, 3, std::nullopt},
        {"killed while its child runs", "fork:{};out:last words;hang", true, std::nullopt, SIGKILL},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        std::string script = c.script;
        script.replace(script.find("{}"), 2, (dir / "grandchild").string());
        const auto started = std::chrono::steady_clock::now();
        auto spawned = start(script);
        auto first = spawned.events.receive();
        ASSERT_TRUE(first && std::holds_alternative<StdoutLine>(*first)) << c.name;
        EXPECT_EQ(std::get<StdoutLine>(*first).bytes, "last words") << c.name;
        const int grandchild = pid_in(dir / "grandchild");
        ASSERT_GT(grandchild, 0) << c.name;
        Watchdog watchdog({grandchild, spawned.child->pid()}, watchdog_time);
        if (c.kill) {
            ASSERT_TRUE(spawned.child->kill().ok()) << c.name;
        }
        const auto events = all_events(spawned);
        ASSERT_FALSE(events.empty()) << c.name;
        const auto* end = std::get_if<Terminated>(&events.back());
        ASSERT_NE(end, nullptr) << c.name;
        EXPECT_EQ(end->code, c.code) << c.name;
        EXPECT_EQ(end->signal, c.signal) << c.name;
        // A child whose end waited for its own child would end only at the watchdog.
        EXPECT_LT(std::chrono::steady_clock::now() - started, patience) << c.name;
        EXPECT_TRUE(wait_until([&] { return !process_runs(grandchild); }, patience))
            << c.name << ": the grandchild still runs";
    }
}

// A process that left the child's group may keep the output open for good: the
// end is reported after a short drain all the same.
TEST(Spawn, OutputHeldByAProcessOutsideTheGroupDelaysTheEndOnlyBriefly) {
    TempFolder dir;
    const auto started = std::chrono::steady_clock::now();
    auto spawned = start("escape:" + (dir / "escaped").string() + ";out:last words;exit:4");
    const int escaped = pid_in(dir / "escaped");
    ASSERT_GT(escaped, 0);
    Watchdog watchdog({escaped}, watchdog_time);
    const auto events = all_events(spawned);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<StdoutLine>(events[0]).bytes, "last words");
    EXPECT_EQ(std::get<Terminated>(events[1]).code, 4);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, output_drain_time);
    // An end that waited for the output to close would come only at the watchdog.
    EXPECT_LT(took, output_drain_time + patience);
    ::kill(escaped, SIGKILL);
}

// A host that dies without a word (kill -9) takes its child and the child's
// own children along, even when the child never reads its standard input.
TEST(Spawn, ChildAndItsChildrenEndWhenTheHostIsKilled) {
    TempFolder dir;
    int to_host[2];
    ASSERT_EQ(::pipe2(to_host, O_CLOEXEC), 0);
    const std::string script = "pid:" + (dir / "child").string() + ";fork:" + (dir / "grandchild").string() + ";hang";
    const pid_t host = ::fork();
    if (host == 0) {
        ::dup2(to_host[1], STDOUT_FILENO);
        ::setenv("FAKE_WATCHER_SCRIPT", script.c_str(), 1);
        ::execl(SPAWNING_HOST, SPAWNING_HOST, SCRIPTED_CHILD, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_host[1]);
    const int child = pid_in(dir / "child");
    const int grandchild = pid_in(dir / "grandchild");
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(process_runs(child));
    Watchdog watchdog({child, grandchild}, watchdog_time);

    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    ::close(to_host[0]);
    EXPECT_TRUE(wait_until([&] { return !process_runs(child); }, patience)) << "the child outlived the host";
    EXPECT_TRUE(wait_until([&] { return !process_runs(grandchild); }, patience)) << "the grandchild outlived the host";
}

TEST(Spawn, MissingProgramIsAnErrorText) {
    auto spawned = spawn("/nonexistent/program", {});
    ASSERT_FALSE(spawned.ok());
    EXPECT_NE(spawned.error().find("/nonexistent/program"), std::string::npos) << spawned.error();
    EXPECT_NE(spawned.error().find("No such file or directory"), std::string::npos) << spawned.error();
}

TEST(Sidecar, IsLookedUpBesideTheExecutable) {
    const auto folder = executable_folder();
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, std::filesystem::canonical("/proc/self/exe").parent_path());

    const auto found = find_sidecar(std::filesystem::path(SIDECAR_BESIDE_TEST).filename().string());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, *folder / std::filesystem::path(SIDECAR_BESIDE_TEST).filename());

    const auto missing = spawn_sidecar("no-such-companion", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "companion program not found: " + (*folder / "no-such-companion").string());
}

}  // namespace
}  // namespace platform::process
