// watcher_creds.json sealed under a key kept by a real user keyring
// (gnome-keyring-daemon on a private session bus), and what happens where the
// keyring is missing, stalled or locked.
//
// Each case needs a process of its own, as CTest runs them: libsecret keeps
// its connection to the session bus for the life of the process, and each
// case brings a bus of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/system/data_protection.hpp"
#include "platform/system/sealed_box.hpp"
#include "platform/testing/keyring_daemon.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/patience.hpp"
#include "settings/settings.hpp"
#include "testing/recording_app.hpp"

// GLib, GIO and libsecret are not built for ThreadSanitizer: their locks are
// bare futexes it cannot see, so memory handed between their threads (a D-Bus
// message made on one and freed on the bus thread) looks like a race. Their
// own allocations are left out; every access of this program is still checked.
#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(UNDER_THREAD_SANITIZER)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libsecret-1.so.0\n";
}
#endif

namespace corvane {
namespace {

using platform::testing::KeyringDaemon;
using platform::testing::LogCapture;
using platform::testing::LogLine;
using platform::testing::patience;
using testing::read_text;
using testing::ScopedEnv;
using testing::TestHome;
using testing::write_text;

constexpr const char* schema_name = "test.keyring.CredentialKey";
constexpr const char* plain_json = R"({"refresh_token":"tok \"1\" é"})";
constexpr const char* token = "tok \"1\" é";

LogLine warning(const std::string& message) { return {"WARN", "credentials", message}; }

// The data protection, started for one test (with `call_limit`, the shared
// patience unless the test is about the limit) and stopped with it.
struct Protection {
    explicit Protection(std::chrono::milliseconds call_limit = patience) {
        platform::start_data_protection({schema_name, "Test credential key", call_limit});
    }
    ~Protection() { platform::stop_data_protection(); }
    Protection(const Protection&) = delete;
    Protection& operator=(const Protection&) = delete;
};

struct Credentials : ::testing::Test {
    TestHome home;
    std::shared_ptr<testing::RecordingBackend> backend = std::make_shared<testing::RecordingBackend>();
    platform::App app = testing::make_app(backend);
    LogCapture log{"debug"};

    std::filesystem::path file() const { return home.app_folder() / "watcher_creds.json"; }

    void expect_plain_owner_only_file() {
        EXPECT_EQ(read_text(file()), plain_json);
        struct stat info {};
        ASSERT_EQ(::stat(file().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    void expect_sealed_file() {
        const std::string bytes = read_text(file());
        EXPECT_TRUE(platform::sealed_box::is_sealed(bytes));
        EXPECT_EQ(bytes.find("refresh_token"), std::string::npos);
        EXPECT_EQ(bytes.find("tok"), std::string::npos);
    }
    // The start-up lookup has had its answer from the keyring.
    void wait_for_first_answer() {
        ASSERT_TRUE(log.wait_until([](const auto& lines) {
            for (const auto& line : lines) {
                if (line.target == "credentials" && line.level == "DEBUG") return true;
            }
            return false;
        }));
    }
};

TEST_F(Credentials, RoundTripKeepsTheKeyInTheKeyringAndNoTokenInTheFile) {
    KeyringDaemon keyring;
    {
        Protection protection;
        ASSERT_TRUE(store_refresh_token(app, token));
        expect_sealed_file();
        EXPECT_EQ(keyring.item_count(schema_name), 1u);
        EXPECT_EQ(read_refresh_token(app), token);
    }
    // A later run finds the key again in the keyring, and makes no second one.
    Protection next_run;
    EXPECT_EQ(read_refresh_token(app), token);
    ASSERT_TRUE(store_refresh_token(app, "second"));
    EXPECT_EQ(read_refresh_token(app), "second");
    EXPECT_EQ(keyring.item_count(schema_name), 1u);
    EXPECT_EQ(log.count(warning("credential stored unsealed: keyring unavailable (no Secret Service)")), 0u);
}

TEST_F(Credentials, NoSecretServiceStoresThePlainFileAndWarnsOnce) {
    KeyringDaemon bus_alone(KeyringDaemon::Service::none);
    Protection protection;
    ASSERT_TRUE(store_refresh_token(app, token));
    ASSERT_TRUE(store_refresh_token(app, token));
    expect_plain_owner_only_file();
    EXPECT_EQ(log.count(warning("credential stored unsealed: keyring unavailable (no Secret Service)")), 1u);
    EXPECT_EQ(read_refresh_token(app), token);
}

// Without a named session bus, GLib would start one for this program alone: no keyring is asked at all.
TEST_F(Credentials, NoSessionBusStoresThePlainFileWithoutAskingAnyBus) {
    ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    platform::testing::TempFolder runtime_without_bus;
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_without_bus.path().string());
    Protection protection;
    ASSERT_TRUE(store_refresh_token(app, token));
    expect_plain_owner_only_file();
    EXPECT_EQ(log.count(warning("credential stored unsealed: keyring unavailable (no session bus)")), 1u);
}

// The limit is what this test is about: the keyring cannot answer while it is
// held still, so the limit fires, and the command, the read and the exit all
// come back before the keyring goes on.
TEST_F(Credentials, StalledKeyringCostsAtMostTheLimitAndMakesNoKey) {
    KeyringDaemon keyring;
    Protection protection(std::chrono::milliseconds(300));
    wait_for_first_answer();
    keyring.stop();

    ASSERT_TRUE(store_refresh_token(app, token));
    expect_plain_owner_only_file();
    EXPECT_EQ(log.count(warning("credential stored unsealed: keyring unavailable (timed out)")), 1u);
    EXPECT_EQ(read_refresh_token(app), token);
    platform::stop_data_protection();

    keyring.resume();
    EXPECT_EQ(keyring.item_count(schema_name), 0u);
}

// A locked keyring is never unlocked (that would prompt) and never gets a new
// key (that would strand what the old one sealed).
TEST_F(Credentials, LockedCollectionMakesNoKeyAndStoresPlain) {
    KeyringDaemon keyring;
    keyring.lock_default_collection();
    Protection protection;
    ASSERT_TRUE(store_refresh_token(app, token));
    expect_plain_owner_only_file();
    EXPECT_EQ(log.count(warning("credential stored unsealed: keyring unavailable (locked)")), 1u);
    EXPECT_EQ(keyring.item_count(schema_name), 0u);
}

TEST_F(Credentials, LockedKeyLeavesTheSealedFileUnreadAndUntouched) {
    KeyringDaemon keyring;
    {
        Protection first_run;
        ASSERT_TRUE(store_refresh_token(app, token));
    }
    const std::string sealed = read_text(file());
    keyring.lock_default_collection();
    Protection protection;
    EXPECT_EQ(read_refresh_token(app), "");
    EXPECT_TRUE(log.wait_for(warning("sealed credential not read: keyring unavailable (locked)")));
    EXPECT_EQ(read_text(file()), sealed);

    ASSERT_TRUE(store_refresh_token(app, token));
    expect_plain_owner_only_file();
    EXPECT_EQ(keyring.item_count(schema_name), 1u);
}

TEST_F(Credentials, FileSealedUnderAnotherKeyReadsAsNoTokenUntilTheNextStore) {
    KeyringDaemon keyring;
    Protection protection;
    ASSERT_TRUE(store_refresh_token(app, "first"));
    const std::string foreign = platform::sealed_box::seal(plain_json, platform::sealed_box::make_key());
    write_text(file(), foreign);

    EXPECT_EQ(read_refresh_token(app), "");
    EXPECT_EQ(log.count(warning("sealed credential not read: sealed under a key other than the keyring's")), 1u);
    EXPECT_EQ(read_text(file()), foreign);

    ASSERT_TRUE(store_refresh_token(app, token));
    expect_sealed_file();
    EXPECT_EQ(read_refresh_token(app), token);
}

TEST_F(Credentials, PlainFileOfAnEarlierVersionReadsAndIsSealedAtTheNextStore) {
    KeyringDaemon keyring;
    write_text(file(), plain_json);
    Protection protection;
    EXPECT_EQ(read_refresh_token(app), token);
    EXPECT_EQ(read_text(file()), plain_json);

    ASSERT_TRUE(store_refresh_token(app, token));
    expect_sealed_file();
    EXPECT_EQ(read_refresh_token(app), token);
}

}  // namespace
}  // namespace corvane
