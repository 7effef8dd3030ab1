// The hold rule, its log lines, the resume path and the stay_awake.json setting,
// driven through the public entry points with a recording power back end.
#include "stay_awake/stay_awake.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <variant>

#include "platform/power/power_dbus.hpp"
#include "platform/testing/bus_service.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/logind_fake.hpp"
#include "platform/testing/patience.hpp"
#include "platform/testing/power_fake.hpp"
#include "platform/testing/recording_app.hpp"
#include "settings/settings.hpp"

// GLib's own locks are invisible to ThreadSanitizer; keep its reports to our code.
extern "C" const char* __tsan_default_suppressions() {
    // The adjacent literals join into one string with one suppression per line, so each needs its
    // closing newline. The sanitizer runtime finds this function by its exact C name; nothing in
    // the tests calls it.
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n";
}

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::power::RecordingPowerBackend;
using platform::testing::LogCapture;
using platform::testing::RecordingBackend;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Settings live under a private configuration folder for this test program;
// each test gets its own application identifier and so its own folder.
class PrivateConfigFolder : public ::testing::Environment {
public:
    void SetUp() override {
        // The process id keeps two runs of this program at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("stay_awake_test." + std::to_string(::getpid()));
        fs::create_directories(root_);
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

private:
    fs::path root_;
};
// GoogleTest takes ownership of the environment and deletes it. The pointer is kept only so that
// the call runs during static initialisation, before the tests start.
const auto* const config_folder = ::testing::AddGlobalTestEnvironment(new PrivateConfigFolder);

// Must be called while a test is current, since current_test_info() is null otherwise; the
// fixture's constructor meets that. The counter runs across the whole program, so the cases of one
// parameterised suite, which share a suite name, still get different identifiers.
std::string unique_identifier() {
    static std::atomic<int> next{0};
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("test.") + test->test_suite_name() + "." + std::to_string(next++);
}

class StayAwakeTest : public ::testing::Test {
protected:
    StayAwakeTest() : app({"Test", "1.0.0", unique_identifier()}, ui) {}
    // A registered resume callback carries a copy of `app`, which leads to the state, which in
    // turn owns `power`. Forgetting the callbacks breaks that ring; otherwise these objects would
    // keep each other alive after the test.
    ~StayAwakeTest() override { power->forget_registrations(); }

    // Registers the state as setup does, with the recording back end.
    void register_state(bool enabled) { app.manage(std::make_shared<StayAwakeState>(enabled, power)); }

    // A state that holds a request after one report of 10 seconds.
    void start_holding() {
        // The recording back end answers within the call, so the request is already held when
        // report_idle returns. Taking the log line here also empties the capture, and the tests
        // that follow see only the lines of their own steps. A failed ASSERT leaves this helper,
        // not the calling test.
        register_state(true);
        report_idle(app, 10);
        ASSERT_EQ(power->counts().held(), 1);
        ASSERT_THAT(logs.take("stay_awake"), ElementsAre("INFO hold acquired"));
    }

    // The result is dereferenced without a check, so this is only for tests in which the settings
    // folder can be worked out.
    fs::path settings_file() { return *stay_awake_settings_path(app); }

    void write_settings_file(const std::string& contents) {
        fs::create_directories(settings_file().parent_path());
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // contents are in the file before anything reads it. Binary mode keeps the bytes as given,
        // which the cases with trailing blanks rely on.
        std::ofstream(settings_file(), std::ios::binary) << contents;
    }

    // Returns the raw bytes, so tests can pin the exact spelling of the JSON. A file that cannot
    // be opened gives an empty string, the same as an empty file.
    std::string read_settings_file() {
        std::ifstream in(settings_file(), std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }

    LogCapture logs;
    std::shared_ptr<RecordingBackend> ui = std::make_shared<RecordingBackend>();
    std::shared_ptr<RecordingPowerBackend> power = std::make_shared<RecordingPowerBackend>();
    // Declared after `ui` because members are built in declaration order and the constructor hands
    // `ui` to it.
    platform::App app;
};

// ---- the rule --------------------------------------------------------------

struct Stopped {};
using Step = std::variant<double, Stopped>;  // an idle report, or the end of a run

// The steps are replayed in order on a fresh state, and `held` is the outcome after the last one.
// The test also expects exactly one acquisition when `held` is true and none otherwise, so a case
// that takes a hold and loses it again does not fit this table.
struct RuleCase {
    const char* name;
    bool enabled;
    std::vector<Step> steps;
    bool held;
    // GoogleTest finds this through the argument's type and prints the case name on failure;
    // without it the parameter would be shown as raw bytes.
    friend void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }
};

class HoldRuleTest : public StayAwakeTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(HoldRuleTest, HoldsOnlyWhenEnabledReportingAndIdleUnderTheLimit) {
    const RuleCase& c = GetParam();
    register_state(c.enabled);
    for (const Step& step : c.steps) {
        // get_if gives null when the step is Stopped, which sends it to the other branch.
        if (const double* idle = std::get_if<double>(&step)) report_idle(app, *idle);
        else report_sidecar_stopped(app);
    }
    EXPECT_EQ(power->counts().held(), c.held ? 1 : 0);
    // The total is checked besides the current count: a request that was taken and given back at
    // once would leave held() at 0 but acquired at 1.
    EXPECT_EQ(power->counts().acquired, c.held ? 1 : 0);
    if (c.held) EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO hold acquired"));
    else EXPECT_THAT(logs.take("stay_awake"), IsEmpty());
}

// The limit itself is excluded: 2699.9 < 2700 takes a hold, 2700.0 does not. In
// new_run_reports_again, 3000.0 takes nothing, the stop clears the stored idle time, and 5.0 then
// satisfies the rule by itself. The names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HoldRuleTest,
                         ::testing::Values(RuleCase{"no_report_yet", true, {}, false},
                                           RuleCase{"idle_zero", true, {0.0}, true},
                                           RuleCase{"just_under_the_limit", true, {2699.9}, true},
                                           RuleCase{"exactly_the_limit", true, {2700.0}, false},
                                           RuleCase{"over_the_limit", true, {3000.0}, false},
                                           RuleCase{"not_a_number", true, {nan}, false},
                                           RuleCase{"setting_off", false, {10.0}, false},
                                           RuleCase{"setting_off_many_reports", false, {10.0, 0.0, 2699.9}, false},
                                           RuleCase{"run_ended_without_a_report", true, {Stopped{}}, false},
                                           RuleCase{"new_run_reports_again", true, {3000.0, Stopped{}, 5.0}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StayAwakeTest, RepeatedReportsUnderTheLimitTakeOneRequest) {
    register_state(true);
    // The first report takes the request. The later ones find the rule true and hold_ set, so
    // reconcile_hold enters neither of its branches and logs nothing.
    for (double idle : {1.0, 10.0, 2699.9, 0.0}) report_idle(app, idle);
    EXPECT_EQ(power->counts().acquired, 1);
    EXPECT_EQ(power->counts().released, 0);
    EXPECT_THAT(power->reasons(), ElementsAre("Corvane is listening for nudges"));
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO hold acquired"));
}

// The event runs on a state that already holds a request after a report of 10 seconds; `line` is
// the only log line it may cause.
struct ReleaseCase {
    const char* name;
    std::function<void(const platform::App&)> event;
    const char* line;
    friend void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }
};

class HoldReleaseTest : public StayAwakeTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(HoldReleaseTest, ReleasesAndSaysWhy) {
    start_holding();
    GetParam().event(app);
    EXPECT_EQ(power->counts().held(), 0);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre(GetParam().line));
}

// The release line is built after the fields change, so it shows the new values. A stopped run
// clears the idle time and prints None, while turning the setting off keeps the earlier report and
// prints Some(10.0). The exit goes through drop_hold_for_exit instead of reconcile_hold, hence its
// different text.
INSTANTIATE_TEST_SUITE_P(
    Table, HoldReleaseTest,
    ::testing::Values(ReleaseCase{"idle_over_the_limit", [](const platform::App& a) { report_idle(a, 3000); },
                                  "INFO hold released (enabled=true, sidecar=true, idle=Some(3000.0))"},
                      ReleaseCase{"idle_at_the_limit", [](const platform::App& a) { report_idle(a, 2700.0); },
                                  "INFO hold released (enabled=true, sidecar=true, idle=Some(2700.0))"},
                      ReleaseCase{"idle_huge", [](const platform::App& a) { report_idle(a, 1e20); },
                                  "INFO hold released (enabled=true, sidecar=true, idle=Some(1e20))"},
                      ReleaseCase{"idle_not_a_number", [](const platform::App& a) { report_idle(a, nan); },
                                  "INFO hold released (enabled=true, sidecar=true, idle=Some(NaN))"},
                      ReleaseCase{"run_ended", [](const platform::App& a) { report_sidecar_stopped(a); },
                                  "INFO hold released (enabled=true, sidecar=false, idle=None)"},
                      ReleaseCase{"setting_turned_off",
                                  [](const platform::App& a) { ASSERT_TRUE(set_stay_awake_enabled(a, false)); },
                                  "INFO hold released (enabled=false, sidecar=true, idle=Some(10.0))"},
                      ReleaseCase{"app_exit", [](const platform::App& a) { release_hold_on_exit(a); },
                                  "INFO hold released (app exit)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StayAwakeTest, ExitReleaseHappensOnceAndAsksNoRule) {
    start_holding();
    release_hold_on_exit(app);
    // The second call finds hold_ empty, so drop_hold returns false and no second line is logged.
    release_hold_on_exit(app);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO hold released (app exit)"));
    // The last report of 10 seconds still satisfies the rule, yet the count stays at 1 because the
    // exit release does not call reconcile_hold.
    EXPECT_EQ(power->counts().acquired, 1);
    EXPECT_EQ(power->counts().held(), 0);
}

TEST_F(StayAwakeTest, EndOfARunWithoutAHoldLogsNothing) {
    register_state(true);
    report_idle(app, 3000);
    // With no hold and a rule that is false both before and after, reconcile_hold has nothing to
    // release and so nothing to say.
    report_sidecar_stopped(app);
    EXPECT_THAT(logs.take("stay_awake"), IsEmpty());
}

TEST_F(StayAwakeTest, FailingRequestWarnsAtEveryEvaluationUntilItSucceeds) {
    register_state(true);
    power->fail_acquisitions_with("Access is denied. (0x80070005)");
    report_idle(app, 10);
    // The failed answer cleared acquiring_ before it warned, so this report may ask again. Each
    // failure was complete before the next report came, so no retry is added: two reports, two
    // warnings.
    report_idle(app, 11);
    EXPECT_EQ(power->counts().held(), 0);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("WARN could not acquire hold: Access is denied. (0x80070005)",
                                                     "WARN could not acquire hold: Access is denied. (0x80070005)"));

    // nullopt lets requests succeed again. Nothing is retried by itself; the next report brings
    // the new attempt.
    power->fail_acquisitions_with(std::nullopt);
    report_idle(app, 12);
    EXPECT_EQ(power->counts().held(), 1);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO hold acquired"));
}

TEST_F(StayAwakeTest, TurningTheSettingOnTakesTheHoldAtOnce) {
    register_state(false);
    // The report is stored although the setting is off. That is why switching it on below takes
    // the hold without waiting for another report.
    report_idle(app, 10);
    EXPECT_EQ(power->counts().acquired, 0);
    ASSERT_TRUE(set_stay_awake_enabled(app, true));
    EXPECT_EQ(power->counts().held(), 1);
    EXPECT_TRUE(get_stay_awake_enabled(app));
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO hold acquired"));
}

// ---- resume ----------------------------------------------------------------

TEST_F(StayAwakeTest, ResumeWhileHoldingTakesAFreshRequestAndTellsTheUi) {
    start_holding();
    on_system_resume(app);
    // One request came from start_holding and one from the resume, which drops the first and then
    // applies the rule. drop_hold does not log, so no release line appears between the two lines
    // below.
    EXPECT_EQ(power->counts().acquired, 2);
    EXPECT_EQ(power->counts().released, 1);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO system resumed", "INFO hold acquired"));
    EXPECT_THAT(ui->event_texts(), ElementsAre("power:resume null"));
}

TEST_F(StayAwakeTest, ResumeWithoutHoldOnlyLogsAndTellsTheUi) {
    register_state(true);
    // At 3000 seconds the rule is false, so the resume has no hold to drop and no reason to take
    // one. The event is sent all the same, since it does not depend on the hold.
    report_idle(app, 3000);
    on_system_resume(app);
    EXPECT_EQ(power->counts().acquired, 0);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO system resumed"));
    EXPECT_THAT(ui->event_texts(), ElementsAre("power:resume null"));
}

TEST_F(StayAwakeTest, UndeliveredResumeEventWarnsAfterTakingTheFreshRequest) {
    start_holding();
    // The event is sent after the state has been dealt with, so a failed send adds a warning as
    // the last line and cannot cost the fresh request.
    ui->fail_emits("the event loop has ended");
    on_system_resume(app);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO system resumed", "INFO hold acquired",
                                                     "WARN resume event not delivered: the event loop has ended"));
    EXPECT_EQ(power->counts().held(), 1);
}

TEST_F(StayAwakeTest, ResumeNoticesReachTheUiOncePerNotice) {
    start_holding();
    register_resume_notifications(app);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO resume notifications registered"));
    // One wake may bring two notices; each is handled on its own.
    power->simulate_resume();
    power->simulate_resume();
    EXPECT_THAT(ui->event_texts(), ElementsAre("power:resume null", "power:resume null"));
    // One request from start_holding plus one for each of the two notices. Each notice drops the
    // old request before asking for the next, so only one is held at the end.
    EXPECT_EQ(power->counts().acquired, 3);
    EXPECT_EQ(power->counts().held(), 1);
}

TEST_F(StayAwakeTest, UnavailableResumeNoticesWarnWithTheCode) {
    register_state(true);
    // Any code other than 0 leads to the warning, and the code is printed there in decimal as the
    // back end gave it.
    power->answer_registrations_with(1168);
    register_resume_notifications(app);
    EXPECT_THAT(
        logs.take("stay_awake"),
        ElementsAre("WARN resume notifications unavailable (error 1168); nudges after wake wait for the next poll"));
}

// ---- the state not registered --------------------------------------------

TEST_F(StayAwakeTest, WithoutStateReportsDoNothingAndResumeStillTellsTheUi) {
    // Without a state these three calls return early and log nothing. on_system_resume skips only
    // the hold: it still logs the resume and sends the event.
    report_idle(app, 10);
    report_sidecar_stopped(app);
    release_hold_on_exit(app);
    on_system_resume(app);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO system resumed"));
    EXPECT_THAT(ui->event_texts(), ElementsAre("power:resume null"));
}

TEST_F(StayAwakeTest, WithoutStateAndWithoutSystemBusRegistrationWarns) {
    // The system's back end is used; make sure no system bus can be reached.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/stay_awake_test/bus", 1);
    // With no state registered there is no back end to borrow from it, so the call goes to
    // system_backend() instead of the recording one.
    register_resume_notifications(app);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The outcome is logged when the back end knows it, not before setup goes on.
    EXPECT_TRUE(
        logs.wait_for({"WARN", "stay_awake",
                       "resume notifications unavailable (error 1); nudges after wake wait for the next poll"}));
    // Waiting leaves the lines in the capture; taking them afterwards also proves that the warning
    // came exactly once and alone.
    EXPECT_THAT(
        logs.take("stay_awake"),
        ElementsAre("WARN resume notifications unavailable (error 1); nudges after wake wait for the next poll"));
}

TEST_F(StayAwakeTest, WithoutStateTheSettingGoesStraightToTheFile) {
    // No file exists yet, so the read falls back to true. After the write below, the same call
    // reads false from the file, because no state is there to answer first.
    EXPECT_TRUE(get_stay_awake_enabled(app));
    ASSERT_TRUE(set_stay_awake_enabled(app, false));
    EXPECT_FALSE(get_stay_awake_enabled(app));
    EXPECT_EQ(read_settings_file(), R"({"enabled":false})");
}

// ---- stay_awake.json ------------------------------------------------------

struct FileCase {
    const char* name;
    std::optional<std::string> contents;  // nullopt: no file
    bool enabled;
    friend void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }
};

class SettingsFileTest : public StayAwakeTest, public ::testing::WithParamInterface<FileCase> {};

// Needs no registered state, because read_stay_awake_enabled goes to the file directly.
TEST_P(SettingsFileTest, ReadsTrueUnlessTheFileSaysFalse) {
    if (GetParam().contents) write_settings_file(*GetParam().contents);
    EXPECT_EQ(read_stay_awake_enabled(app), GetParam().enabled);
}

// Only a well-formed document with exactly one `enabled` member that is the boolean false reads as
// false. A doubled member reads as true even though both values are false, and so does the string
// "false". Blanks after the document are accepted; other text after it makes the whole file count
// as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFileTest,
    ::testing::Values(FileCase{"missing", std::nullopt, true}, FileCase{"empty", "", true},
                      FileCase{"false", R"({"enabled":false})", false}, FileCase{"true", R"({"enabled":true})", true},
                      FileCase{"false_with_other_members", R"({"x":1,"enabled":false,"y":[]})", false},
                      FileCase{"member_missing", R"({"other":false})", true},
                      FileCase{"enabled_twice", R"({"enabled":false,"enabled":false})", true},
                      FileCase{"string_value", R"({"enabled":"false"})", true},
                      FileCase{"malformed", R"({"enabled":false)", true},
                      FileCase{"trailing_text", R"({"enabled":false} x)", true},
                      FileCase{"trailing_blanks", "{\"enabled\":false}\n\t ", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StayAwakeTest, SettingIsWrittenCompactAndReadBack) {
    register_state(true);
    ASSERT_TRUE(set_stay_awake_enabled(app, false));
    EXPECT_EQ(read_settings_file(), R"({"enabled":false})");
    EXPECT_FALSE(read_stay_awake_enabled(app));
    ASSERT_TRUE(set_stay_awake_enabled(app, true));
    EXPECT_EQ(read_settings_file(), R"({"enabled":true})");
}

TEST_F(StayAwakeTest, FailedWriteLeavesSettingAndHoldAsTheyWere) {
    start_holding();
    // A folder at the file's own path makes the write fail. set_stay_awake_enabled then returns
    // before it touches the state, so the setting in memory stays true, the request stays held and
    // nothing is logged.
    fs::create_directories(settings_file());  // a folder where the file should be
    auto written = set_stay_awake_enabled(app, false);
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
    EXPECT_TRUE(get_stay_awake_enabled(app));
    EXPECT_EQ(power->counts().held(), 1);
    EXPECT_THAT(logs.take("stay_awake"), IsEmpty());
}

// ---- rendering of idle seconds ---------------------------------------------

TEST(StayAwakeSupported, IsTrue) { EXPECT_TRUE(stay_awake_supported()); }

// Plain decimal covers magnitudes from 1e-4 up to but not including 1e16, so the cases sit on both
// sides of each bound: 0.0001 stays plain while 0.00009999 becomes 9.999e-5, and
// 9999999999999998.0, the last double below 1e16, stays plain while 1e16 does not. to_chars writes
// e-05 and e+16; format_idle strips the zero and the plus sign. Negative zero equals 0.0 and so
// takes the plain branch, keeping its sign.
TEST(FormatIdle, ShortestFormThatReadsBack) {
    const std::vector<std::pair<std::optional<double>, std::string>> cases = {
        {std::nullopt, "None"},
        {0.0, "Some(0.0)"},
        {-0.0, "Some(-0.0)"},
        {2700.0, "Some(2700.0)"},
        {2699.9, "Some(2699.9)"},
        {0.1, "Some(0.1)"},
        {0.0001, "Some(0.0001)"},
        {0.00009999, "Some(9.999e-5)"},
        {1.5e-7, "Some(1.5e-7)"},
        {5e-324, "Some(5e-324)"},
        {123456.789, "Some(123456.789)"},
        {9999999999999998.0, "Some(9999999999999998.0)"},
        {1e16, "Some(1e16)"},
        {1e20, "Some(1e20)"},
        {1.7976931348623157e308, "Some(1.7976931348623157e308)"},
        {nan, "Some(NaN)"},
        {std::numeric_limits<double>::infinity(), "Some(inf)"},
    };
    // The rendered texts are compared rather than the numbers, so NaN and the sign of zero can be
    // checked too.
    for (const auto& [idle, text] : cases) EXPECT_EQ(format_idle(idle), text);
}

// ---- threads ---------------------------------------------------------------

// A power system that does not answer until told to: a hold attempt waits for
// it without the stay-awake lock, so the main thread's reads and writes of the
// setting go on meanwhile, and the answer is judged when it comes.
TEST_F(StayAwakeTest, AHoldAttemptNeverWaitsOnThePowerSystemWhileHoldingTheLock) {
    // Overrides only the blocking request; the asynchronous call that the state makes is inherited
    // from PowerBackend and ends up here. The real bookkeeping is left to the recording back end
    // inside, so the test can still count requests.
    class StalledPower final : public platform::power::PowerBackend {
    public:
        explicit StalledPower(std::shared_ptr<RecordingPowerBackend> inner) : inner_(std::move(inner)) {}
        platform::Result<platform::power::PowerRequestGuard> acquire_system_required_request(
            std::string_view reason) override {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            // The wait lets go of mutex_ while it blocks; otherwise neither wait_until_asked nor
            // answer could get in. The predicate also covers an answer given before the wait
            // began.
            changed_.wait(lock, [&] { return answering_; });
            return inner_->acquire_system_required_request(reason);
        }
        std::uint32_t register_resume_notifications(platform::power::ResumeCallback) override { return 0; }
        // Returns false when nobody has asked in time, so a broken build fails the test instead of
        // hanging it.
        bool wait_until_asked() {
            std::unique_lock lock(mutex_);
            return changed_.wait_for(lock, platform::testing::patience, [&] { return waiting_ > 0; });
        }
        // answering_ is never set back, so requests made after this call pass straight through.
        void answer() {
            std::lock_guard lock(mutex_);
            answering_ = true;
            changed_.notify_all();
        }

    private:
        std::shared_ptr<RecordingPowerBackend> inner_;
        std::mutex mutex_;
        std::condition_variable changed_;
        int waiting_ = 0;
        bool answering_ = false;
    };
    auto stalled = std::make_shared<StalledPower>(power);
    app.manage(std::make_shared<StayAwakeState>(true, stalled));

    std::thread supervisor([&] { report_idle(app, 10); });
    ASSERT_TRUE(stalled->wait_until_asked());
    // Runs on a thread of its own so that a blocked lock shows up as a timeout below and does not
    // stop the test thread, which still has to give the answer.
    auto meanwhile = std::async(std::launch::async, [&] {
        EXPECT_TRUE(get_stay_awake_enabled(app));
        // The rule holds but acquiring_ is already set, so reconcile_hold only notes
        // wanted_meanwhile_. The first request succeeds later, and that note is then discarded
        // without a second request.
        report_idle(app, 20);  // a second report asks for no second request
    });
    // Were the lock held, this could end only after the answer below.
    EXPECT_EQ(meanwhile.wait_for(platform::testing::patience), std::future_status::ready)
        << "the lock was held while the power system stalled";

    stalled->answer();
    meanwhile.wait();
    supervisor.join();
    EXPECT_EQ(power->counts().held(), 1);
    EXPECT_EQ(power->counts().acquired, 1);
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre("INFO hold acquired"));

    // An answer that comes after the rule stopped holding is given back at once.
    report_sidecar_stopped(app);
    // The request had already been accepted before the stop, so reconcile_hold finds it in hold_
    // and resets it.
    EXPECT_EQ(power->counts().held(), 0);
}

TEST_F(StayAwakeTest, EntryPointsFromManyThreadsKeepAtMostOneRequest) {
    register_state(true);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // Even rounds report 3000 seconds and odd rounds 10, so the rule keeps flipping while the
        // other threads stop the run, resume and release.
        for (int i = 0; i < 200; ++i) report_idle(app, i % 2 ? 10.0 : 3000.0);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) report_sidecar_stopped(app);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) on_system_resume(app);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) release_hold_on_exit(app);
    });
    for (auto& thread : threads) thread.join();
    // The peak is checked rather than the final count, since two requests held for a moment would
    // no longer show once the threads have ended.
    EXPECT_LE(power->counts().most_held, 1);

    // The threads may end with or without a hold, depending on their order. Either way one report
    // of 10 seconds leads to exactly one: an existing hold is kept, a missing one is taken. This
    // also shows that no leftover acquiring_ or answer_dropped_ flag blocks later requests.
    report_idle(app, 10);
    EXPECT_EQ(power->counts().held(), 1);
    report_sidecar_stopped(app);
    EXPECT_EQ(power->counts().held(), 0);
}

// ---- the D-Bus back end, whose answers come later --------------------------

// The real back end against logind's stand-in on a private bus: a request is
// out while the stand-in keeps its answer back.
class StayAwakeOverDbusTest : public StayAwakeTest {
protected:
    void SetUp() override {
        const std::string address = bus_.address();
        logind.emplace(address);
        // Set before any report can be made, so that the very first request already stays
        // unanswered.
        logind->hold_answers();
        // Each bus step gets far more time than a private bus needs, however loaded the machine.
        dbus_power = std::make_shared<platform::power::DbusPowerBackend>(
            platform::power::DbusPowerBackend::Options{address, "stay awake test", std::chrono::minutes(1)});
        app.manage(std::make_shared<StayAwakeState>(true, dbus_power));
    }
    void TearDown() override {
        dbus_power.reset();  // its queued work ends first
        logind.reset();
    }

    // Waits for at least `count` warnings and returns false if they do not come in time. An extra
    // one passes here, so the tests compare the exact lines afterwards.
    bool warnings_reach(std::size_t count) {
        return logs.wait_until([&](const auto& lines) {
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
                       return line.level == "WARN" && line.target == "stay_awake";
                   })) >= count;
        });
    }

    platform::testing::PrivateBus bus_;
    std::optional<platform::testing::FakeLogind> logind;
    std::shared_ptr<platform::power::DbusPowerBackend> dbus_power;
};

TEST_F(StayAwakeOverDbusTest, AReportWhileARequestIsOutGetsAnAttemptAndAWarningOfItsOwn) {
    logind->refuse_with("Permission denied");
    report_idle(app, 10);
    ASSERT_TRUE(logind->calls_reach(1, platform::testing::patience));
    report_idle(app, 20);  // wants a hold while the first request is out
    logind->answer_held_calls();

    ASSERT_TRUE(warnings_reach(2));
    const std::string warning = "WARN could not acquire hold: inhibitor lock refused: Permission denied";
    // The first refusal warns, finds wanted_meanwhile_ set by the second report and evaluates the
    // rule again, which sends the second request. Its refusal warns as well, but the flag was
    // cleared by then, so the chain stops at two.
    EXPECT_THAT(logs.take("stay_awake"), ElementsAre(warning, warning));
    EXPECT_FALSE(logind->calls_reach(3, 200ms)) << "no report came during the second attempt: no third";
}

TEST_F(StayAwakeOverDbusTest, AnAnswerAfterTheExitReleaseIsGivenBackUnlogged) {
    report_idle(app, 10);
    ASSERT_TRUE(logind->calls_reach(1, platform::testing::patience));
    // No hold exists yet, so there is nothing to release or log; because acquiring_ is set, the
    // call marks the coming answer as dropped instead.
    release_hold_on_exit(app);
    logind->answer_held_calls();

    EXPECT_TRUE(logind->lock_released(0, platform::testing::patience)) << "the lock that came after the exit is held";
    EXPECT_THAT(logs.take("stay_awake"), IsEmpty());
}

}  // namespace
}  // namespace corvane
