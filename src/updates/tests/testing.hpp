/*
 * Gives each test a running updater: SetUp writes the program file, make_platform wraps the
 * system's platform in fakes that report to the fixture's fields, and start builds the app and an
 * UpdateState around it. serve_release then puts a signed release on the server for a check to
 * find. The fakes read fields such as executable, install_error and shutting_down at the moment of
 * the call, so a test may change them after start. Calling start again replaces the backend, app
 * and state, but keeps those fields, the server's answers and the program file.
 */
#pragma once
// The update subsystem on a recording application with a real loopback HTTP
// server for the two endpoints, throw-away minisign keys, a program file in a
// temporary folder, and fakes only for what would end the test process.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/async/clock.hpp"
#include "platform/async/tasks.hpp"
#include "platform/core/json.hpp"
#include "platform/self_install/self_install.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/http_server.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/minisign.hpp"
#include "platform/testing/processes.hpp"
#include "platform/testing/recording_app.hpp"
#include "platform/webview/plugins.hpp"
#include "updates/staging.hpp"
#include "updates/updates.hpp"
#include "watcher_supervisor/watcher.hpp"

namespace corvane::updates::testing {

using namespace std::chrono_literals;
using platform::testing::HttpReply;
using platform::testing::LogCapture;
using platform::testing::LogLine;
using platform::testing::LoopbackHttpServer;
using platform::testing::MinisignKey;
using platform::testing::patience;
using platform::testing::RecordingBackend;
using platform::testing::TempFolder;
using platform::testing::wait_until;

// Paths only; start turns both into full addresses on the loopback server, the primary first.
inline constexpr const char* primary = "/primary/release.json";
inline constexpr const char* fallback = "/fallback/release.json";

// Program bytes that differ per version.
inline std::string program_bytes(const std::string& version, size_t size = 200'000) {
    std::string bytes(size, '\0');
    // The pattern depends on the length of the version text, not on its digits: for "2.5.0" it
    // begins 5, 36, 67. Versions of equal length differ only in the first line added below.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + version.size()) & 0xff);
    return "#!program " + version + "\n" + bytes;
}

class UpdatesTest : public ::testing::Test {
protected:
    // Both keys are made once per suite and shared by its tests, so a signature by one never fits
    // the other.
    static void SetUpTestSuite() {
        key_ = new MinisignKey();
        other_key_ = new MinisignKey();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_key_;
    }
    MinisignKey& key() { return *key_; }
    MinisignKey& other_key() { return *other_key_; }

    void SetUp() override {
        program = folder / "corvane";
        // Has to be repeated here: the field's own initializer ran at construction, when program
        // was still empty.
        executable = program;
        platform::testing::write_text(program, "the running program");
        std::filesystem::permissions(program, std::filesystem::perms(0755));
        // Comes last, so the program file exists before an app does.
        start(make_platform());
    }

    // Tasks hold a pointer to this fixture, so none may still run when it is destroyed.
    void TearDown() override { EXPECT_TRUE(staging_done()); }

    UpdatePlatform make_platform() {
        // Whatever is not replaced below, such as the idle limit, keeps the system's value.
        UpdatePlatform fake = UpdatePlatform::system();
        fake.executable_path = [this] { return executable; };
        fake.system_is_shutting_down = [this] { return shutting_down.load(); };
        fake.install = [this](std::string_view bytes, const std::filesystem::path& path, std::string_view mode) {
            // Counted before the possible error, so a failed attempt counts as well.
            ++installs;
            installed_mode = std::string(mode);
            // Returns ahead of the real install, so a test that sets an error finds the program
            // file untouched.
            if (install_error) return platform::Result<void>(platform::fail(*install_error));
            return platform::self_install::install(bytes, path, mode);
        };
        // Only notes the path; a real restart would take the test process with it.
        fake.restart = [this](const platform::App&, const std::filesystem::path& path) { restarted_with = path; };
        fake.wait_for_process_end = [] {};
        fake.spawn_task = [this](std::function<void()> task) {
            // Raised before the task is handed over. Raised inside the task, it could still read 0
            // just after a check, and staging_done would return too early.
            ++tasks_running;
            platform::async::spawn_task([this, task = std::move(task)] {
                task();
                // Lowered only when the task has returned, so 0 means that its lock and events are
                // done with too.
                --tasks_running;
            });
        };
        // The requests keep their real limits, which no request on loopback
        // comes near; a download stalls only when a test moves this clock.
        fake.clock = clock;
        return fake;
    }

    // A fresh application on the recording backend with the states setup registers.
    void start(UpdatePlatform fake) {
        // A new backend starts with no recorded events, so counts begin again at zero.
        backend = std::make_shared<RecordingBackend>();
        // The running version is 2.4.1: a served 2.5.0 is an update, a served 2.4.1 is not.
        app = std::make_unique<platform::App>(platform::AppInfo{"Corvane", "2.4.1", "com.halvernstoke.tallowin"},
                                              backend);
        auto config = std::make_shared<platform::UpdaterConfig>();
        config->endpoints = {server.url(primary), server.url(fallback)};
        config->public_key = key().public_key();
        config->install_mode = "passive";
        app->manage(config);
        app->manage(std::make_shared<WatcherState>());
        // The platform moves into the state, so settings such as the download bound must be made
        // before this call.
        state = std::make_shared<UpdateState>(std::move(fake));
        // App and fixture share this one state, which lets tests inspect the lock and the staged
        // pair the app works on.
        app->manage(state);
    }

    // Starts over with the check asking these endpoints instead.
    void use_endpoints(std::vector<std::string> endpoints) {
        UpdatePlatform fake = make_platform();
        fake.source = UpdateSource{std::move(endpoints), key().public_key()};
        start(std::move(fake));
    }

    // An address on which nothing listens.
    static std::string unreachable_url() {
        // Declared outside the block because the port number has to outlive the server.
        int port = 0;
        {
            // The server takes a port and gives it up at the end of the block, leaving a
            // well-formed address that refuses connections.
            LoopbackHttpServer gone;
            port = gone.port();
        }
        return "http://127.0.0.1:" + std::to_string(port) + "/release.json";
    }

    // The signature of release `version` as scripts/make-release.sh makes it.
    std::string sign_release(const std::string& bytes, const std::string& version, MinisignKey* signer = nullptr,
                             MinisignKey::Form form = MinisignKey::Form::prehashed) {
        // Without a signer the suite's main key signs, the one whose public half start puts into
        // the configuration. The comment names the version and linux-x86_64, as staging requires.
        return (signer ? *signer : key()).sign(bytes, form, signed_release_comment(version, "linux-x86_64"));
    }

    // Serves release `version` at `endpoint` with its program file signed by `signer`.
    std::string serve_release(const std::string& endpoint, const std::string& version,
                              platform::Json extra = platform::Json::object(), MinisignKey* signer = nullptr) {
        const std::string bytes = program_bytes(version);
        const std::string path = "/files/corvane-" + version;
        server.answer(path, HttpReply::with(200, bytes));
        // The file is answered before the manifest that points to it. The Windows entry is filler
        // next to the Linux one, which carries the real signature.
        platform::Json manifest = {
            {"version", version},
            {"notes", "notes"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", server.url(path)}, {"signature", sign_release(bytes, version, signer)}}},
              {"windows-x86_64", {{"url", server.url("/files/setup.exe")}, {"signature", "x"}}}}}};
        // Merged last, so a top-level key in extra replaces the default of the same name.
        manifest.update(extra);
        server.answer(endpoint, HttpReply::with(200, manifest.dump()).json());
        return bytes;
    }

    std::vector<std::string> events_named(const std::string& name) const {
        std::vector<std::string> payloads;
        for (const auto& [event, payload] : backend->events()) {
            // Dumped as JSON text, so a string payload keeps its quotes: "\"2.5.0\"".
            if (event == name) payloads.push_back(payload.dump());
        }
        return payloads;
    }

    std::optional<std::string> staged_version() {
        // Waits for the lock, so a caller must not hold a guard already; a staging in progress
        // delays the answer.
        auto guard = state->lock();
        if (!guard.staged().update) return std::nullopt;
        return guard.staged().update->version;
    }

    // Waits until every staging task that a check started has ended.
    bool staging_done() {
        // Gives up after the usual patience and returns false, so a stuck task fails the test
        // instead of hanging it.
        return wait_until([&] { return tasks_running.load() == 0; }, patience);
    }

    // Declared before app and state and so destroyed after them: the server outlasts whatever may
    // still talk to it.
    LoopbackHttpServer server;
    // Shared with each platform made here; time stands still unless a test advances it.
    std::shared_ptr<platform::async::ManualClock> clock = std::make_shared<platform::async::ManualClock>();
    TempFolder folder;
    std::filesystem::path program;
    std::filesystem::path executable = program;  // what the system reports as the program's path
    // Atomic, like the two counters below, because tasks on other threads may use it while the
    // test does.
    std::atomic<bool> shutting_down{false};
    std::atomic<int> installs{0};
    std::atomic<int> tasks_running{0};
    std::string installed_mode;
    // While set, the fake install fails with this text; start does not clear it.
    std::optional<std::string> install_error;
    std::optional<std::filesystem::path> restarted_with;
    std::shared_ptr<RecordingBackend> backend;
    std::unique_ptr<platform::App> app;
    std::shared_ptr<UpdateState> state;

private:
    static MinisignKey* key_;
    static MinisignKey* other_key_;
};

// Inline, so that several test files can include this header and still share one definition.
inline MinisignKey* UpdatesTest::key_ = nullptr;
inline MinisignKey* UpdatesTest::other_key_ = nullptr;

}  // namespace corvane::updates::testing
