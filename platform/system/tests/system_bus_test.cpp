// The system bus probe and bounded connections, against a private dbus-daemon,
// a socket where nothing listens, and a socket that takes connections and never
// answers (the bus daemon stopped).
#include "platform/system/system_bus.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/core/environment.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/silent_bus.hpp"

// GLib's own locks are invisible to ThreadSanitizer; keep its reports to our code.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n";
}

namespace platform::system_bus {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::testing::ScopedEnv;
using platform::testing::SilentBus;
using platform::testing::SlowBus;

// A private dbus-daemon, the way the system bus answers. Started by hand
// rather than through GTestDBus, which leaves a GLib thread running in this
// process: the probe forks, as the program does before any thread runs, and a
// child forked while that thread held one of GLib's locks waits on it for ever
// (its connection's Hello then times out after GDBus's 25 s, reading "absent").
class AnsweringBus {
public:
    AnsweringBus() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the bus daemon's address");
        const std::string listen = "--address=unix:path=" + (folder_.path() / "bus").string();
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=3", listen.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);  // the copy on 3 stays open across exec
        const int spawned =
            posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            ::close(ends[0]);
            throw std::runtime_error("dbus-daemon did not start");
        }
        // The daemon writes its address once it listens, then a new line.
        char byte;
        while (::read(ends[0], &byte, 1) == 1 && byte != '\n') address_ += byte;
        ::close(ends[0]);
        if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
    }
    ~AnsweringBus() {
        ::kill(daemon_, SIGTERM);
        while (::waitpid(daemon_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    AnsweringBus(const AnsweringBus&) = delete;
    AnsweringBus& operator=(const AnsweringBus&) = delete;

    const std::string& address() const { return address_; }

private:
    platform::testing::TempFolder folder_;
    pid_t daemon_ = -1;
    std::string address_;
};

const char* name_of(Probe probe) {
    switch (probe) {
        case Probe::answers: return "answers";
        case Probe::absent: return "absent";
        case Probe::silent: return "silent";
    }
    return "?";
}

#if defined(__SANITIZE_THREAD__)
// The forked probe starts GDBus's thread in its child. The program forks it
// before any thread runs; a test program under ThreadSanitizer may not be so
// sure of that (its runtime's own thread), and ThreadSanitizer would end such
// a child at its first thread.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

// Processes this test program has forked so far.
int forks = 0;

TEST(SystemBusProbe, TellsABusThatAnswersFromNoneAndFromOneThatIsSilent) {
    static const bool counting = pthread_atfork(
                                     nullptr, [] { ++forks; }, nullptr) == 0;
    ASSERT_TRUE(counting);
    AnsweringBus answering;
    SilentBus silent;
    struct Case {
        std::string address;
        Probe expected;
        int forks;  // a plain socket path is asked directly; every other form through GIO in a child
    };
    // A bus that answers, or a socket where nothing listens, is told apart at
    // once: the limit is one no loaded machine comes near. Only a silent bus
    // waits for it, and there a short one is seen to pass.
    // A guid key makes an address that only GIO reads (it is checked once connected).
    const std::string any_guid = ",guid=00000000000000000000000000000000";
    // The daemon's own address carries its guid; the system bus's is a plain path.
    const std::string answering_path = answering.address().substr(0, answering.address().find(','));
    for (const Case& c : {Case{answering_path, Probe::answers, 0}, Case{answering.address(), Probe::answers, 1},
                          Case{"unix:path=/nonexistent/system_bus_test/bus", Probe::absent, 0},
                          Case{silent.address(), Probe::silent, 0},
                          Case{"unix:path=/nonexistent/system_bus_test/bus" + any_guid, Probe::absent, 1},
                          Case{silent.address() + any_guid, Probe::silent, 1}}) {
        SCOPED_TRACE(c.address);
        ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", c.address);
        const int forks_before = forks;
        const auto limit = c.expected == Probe::silent ? 300ms : 60'000ms;
        const auto started = Clock::now();
        EXPECT_STREQ(name_of(probe(limit)), name_of(c.expected));
        if (c.expected == Probe::silent) {
            const auto took = Clock::now() - started;
            EXPECT_GE(took, limit);
            EXPECT_LT(took, 30s) << "a silent bus is given up once the limit passes";
        }
        EXPECT_EQ(forks - forks_before, c.forks);
    }
}

TEST(SystemBusConnect, GivesUpOnASilentBusWithinItsLimit) {
    SilentBus silent;
    std::string error_text;
    const auto started = Clock::now();
    EXPECT_EQ(connect(silent.address(), 200ms, error_text), nullptr);
    EXPECT_LT(Clock::now() - started, 30s) << "a silent bus is given up once the limit passes";
    EXPECT_EQ(error_text, "system bus unavailable: no answer within 200 ms");
}

// The system bus address that this process's libraries read from the environment.
std::string address_for_libraries() {
    gchar* seen = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    std::string text = seen ? seen : "";
    g_free(seen);
    return text;
}

// Libraries that read the address from the environment are pointed at one that
// fails at once; children are still owed the original address.
TEST(SystemBusSteering, ChangesTheAddressForThisProcessOnlyWhenTheBusIsSilent) {
    AnsweringBus answering;
    {
        ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", answering.address());
        // An answering bus answers at once: a limit no loaded machine comes near.
        EXPECT_FALSE(steer_clear_of_a_silent_system_bus(60'000ms));
        EXPECT_EQ(address_for_libraries(), answering.address());
        EXPECT_TRUE(environment::originals().empty());
    }

    SilentBus silent;
    ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", silent.address());
    EXPECT_TRUE(steer_clear_of_a_silent_system_bus(300ms));
    const std::string steered = address_for_libraries();
    EXPECT_NE(steered, silent.address());
    // Nothing is there: it fails for that, long before a limit that only a
    // silent bus would reach.
    std::string error_text;
    EXPECT_EQ(connect(steered, 60'000ms, error_text), nullptr);
    EXPECT_TRUE(error_text.starts_with("system bus unavailable: ")) << error_text;
    EXPECT_EQ(error_text.find("no answer within"), std::string::npos) << error_text;
    const auto originals = environment::originals();
    ASSERT_EQ(originals.size(), 1u);
    EXPECT_EQ(originals[0].name, "DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(originals[0].value, std::optional<std::string>(silent.address()));
}

// A loaded machine can keep a working bus from answering the start-up probe in
// time. The verdict keeps the libraries away, but the program's own
// connections, bounded each, still go to the real bus: here a path that was
// silent at the probe and leads to a working bus afterwards.
TEST(SystemBusSteering, TheProgramsOwnConnectionsStillReachABusThatWasOnlySlow) {
    AnsweringBus answering;
    SlowBus slow(answering.address());
    ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", slow.address());
    ASSERT_TRUE(steer_clear_of_a_silent_system_bus(300ms));

    slow.wake_up();
    EXPECT_NE(address_for_libraries(), slow.address());
    EXPECT_EQ(address(), slow.address());
    std::string error_text;
    GDBusConnection* connection = connect("", 60'000ms, error_text);
    ASSERT_NE(connection, nullptr) << error_text;
    disconnect(connection);
}

}  // namespace
}  // namespace platform::system_bus
