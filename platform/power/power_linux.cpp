#include "platform/power/power_dbus.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/log.hpp"
#include "platform/system/system_bus.hpp"

namespace platform::power {
namespace {

constexpr const char* log_target = "platform::power";

constexpr const char* logind_name = "org.freedesktop.login1";
constexpr const char* logind_path = "/org/freedesktop/login1";
constexpr const char* logind_manager = "org.freedesktop.login1.Manager";

int milliseconds(std::chrono::milliseconds duration) { return static_cast<int>(duration.count()); }

// Owns a GError and turns it into text.
struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() { g_clear_error(&error); }
    std::string text() const {
        if (!error) return "unknown error";
        // Remote errors read "GDBus.Error:org.freedesktop.DBus.Error.X: text";
        // the name adds nothing for a reader of the log.
        if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
        return error->message;
    }
};

using system_bus::connect;
using system_bus::disconnect;

// logind keeps the lock while any copy of this descriptor is open. GLib hands
// it out close-on-exec, so a child process never keeps a released lock alive.
class InhibitorLock final : public HeldPowerRequest {
public:
    explicit InhibitorLock(int fd) : fd_(fd) {}
    ~InhibitorLock() override { ::close(fd_); }

private:
    int fd_;
};

std::string who_text(const std::string& configured) {
    if (!configured.empty()) return configured;
    const char* name = g_get_application_name();
    return name ? name : "application";
}

}  // namespace

// The connection that hears PrepareForSleep, and the thread whose main context
// delivers it. Resume callbacks therefore run on this thread, never on the
// caller's or the main thread.
struct DbusPowerBackend::Listener {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    std::thread thread;

    ~Listener() {
        if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
        if (thread.joinable()) {
            // Queued on the listener's context, so it also works when the loop
            // has not started running yet.
            g_main_context_invoke(
                context,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop);
            thread.join();
        }
        if (connection) disconnect(connection);
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }
};

// The back end's own thread for the calls that must not wait: it runs their
// bus steps one after another, each bounded by the step time.
class DbusPowerBackend::Worker {
public:
    Worker() : queue_(std::make_shared<Queue>()), thread_([queue = queue_] { run(*queue); }) {}
    ~Worker() {
        {
            std::lock_guard lock(queue_->mutex);
            queue_->stopping = true;
        }
        queue_->changed.notify_all();
        if (thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();  // what is queued still runs: each caller gets its answer
            return;
        }
        // The back end's last owner let go of it in a piece of work (its
        // answer callback held the owner), so it ends on this very thread,
        // which cannot wait for itself. What is queued runs now, while the
        // back end is still whole; the thread then finds the queue empty and
        // ends by itself, keeping the queue alive until then.
        while (auto work = queue_->take()) (*work)();
        thread_.detach();
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(queue_->mutex);
            queue_->work.push_back(std::move(work));
        }
        queue_->changed.notify_all();
    }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> work;
        bool stopping = false;

        // The next piece of work, once there is one; none once stopping with nothing left.
        std::optional<std::function<void()>> take() {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || !work.empty(); });
            if (work.empty()) return std::nullopt;
            auto next = std::move(work.front());
            work.pop_front();
            return next;
        }
    };

    static void run(Queue& queue) {
        while (auto work = queue.take()) (*work)();
    }

    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

DbusPowerBackend::DbusPowerBackend(Options options) : options_(std::move(options)) {}

DbusPowerBackend::~DbusPowerBackend() {
    // Queued work calls into this object: finish it first. The listener's
    // thread calls back into this object too: stop it while the callbacks
    // still exist.
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard lock(mutex_);
        worker = std::move(worker_);
    }
    worker.reset();
    listener_.reset();
}

void DbusPowerBackend::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!worker_) worker_ = std::make_unique<Worker>();
    worker_->post(std::move(work));
}

void DbusPowerBackend::acquire_system_required_request_async(std::string reason,
                                                             std::function<void(Result<PowerRequestGuard>)> done) {
    post([this, reason = std::move(reason), done = std::move(done)] { done(acquire_system_required_request(reason)); });
}

void DbusPowerBackend::register_resume_notifications_async(ResumeCallback on_resume,
                                                           std::function<void(std::uint32_t)> on_registered) {
    post([this, on_resume = std::move(on_resume), on_registered = std::move(on_registered)]() mutable {
        on_registered(register_resume_notifications(std::move(on_resume)));
    });
}

Result<PowerRequestGuard> DbusPowerBackend::acquire_system_required_request(std::string_view reason) {
    std::string error_text;
    GDBusConnection* connection = connect(options_.bus_address, options_.step_timeout, error_text);
    if (!connection) return fail(error_text);

    const std::string who = who_text(options_.who);
    const std::string why(reason);
    ErrorSlot slot;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, logind_name, logind_path, logind_manager, "Inhibit",
        g_variant_new("(ssss)", "idle", who.c_str(), why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, milliseconds(options_.step_timeout), nullptr, &fds, nullptr, &slot.error);
    // The lock lives in the descriptor, not in the connection.
    disconnect(connection);
    if (!reply) return fail("inhibitor lock refused: " + slot.text());

    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    const int fd = fds ? g_unix_fd_list_get(fds, index, &slot.error) : -1;
    if (fds) g_object_unref(fds);  // closes the list's own copies
    if (fd < 0) return fail("inhibitor lock refused: the reply carried no lock descriptor");
    return PowerRequestGuard(std::make_unique<InhibitorLock>(fd));
}

std::uint32_t DbusPowerBackend::register_resume_notifications(ResumeCallback on_resume) {
    // The bus steps run without the lock: post() takes it too, and a caller
    // on the main thread must not wait out a silent bus's step time.
    bool listening = false;
    {
        std::lock_guard lock(mutex_);
        listening = listener_ != nullptr;
    }
    std::unique_ptr<Listener> started;
    if (!listening) {
        std::string error_text;
        started = start_listener(error_text);
        if (!started) {
            log::debug(log_target, "resume notices unavailable", {{"error", error_text}});
            return bus_unavailable;
        }
    }
    std::unique_ptr<Listener> spare;
    {
        std::lock_guard lock(mutex_);
        // Two first registrations may each have started a listener; one is enough.
        if (!listener_) listener_ = std::move(started);
        else spare = std::move(started);
        callbacks_.push_back(std::move(on_resume));
    }
    return 0;  // `spare`, if any, stops here, outside the lock: its thread is joined
}

std::unique_ptr<DbusPowerBackend::Listener> DbusPowerBackend::start_listener(std::string& error_text) {
    GDBusConnection* connection = connect(options_.bus_address, options_.step_timeout, error_text);
    if (!connection) return nullptr;
    auto listener = std::make_unique<Listener>();
    listener->connection = connection;
    listener->context = g_main_context_new();
    listener->loop = g_main_loop_new(listener->context, FALSE);
    // A subscription delivers on the thread-default context at the time of
    // subscribing: make that the listener's context for this one call.
    g_main_context_push_thread_default(listener->context);
    listener->subscription = g_dbus_connection_signal_subscribe(
        connection, logind_name, logind_manager, "PrepareForSleep", logind_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
            gboolean going_to_sleep = TRUE;
            g_variant_get(parameters, "(b)", &going_to_sleep);
            if (!going_to_sleep) static_cast<DbusPowerBackend*>(self)->notify_resume();
        },
        this, nullptr);
    g_main_context_pop_thread_default(listener->context);
    // The match rule goes to the bus without a reply; one round trip on the
    // same connection makes sure the bus has it, so every notice sent after
    // the registration returns is delivered.
    GVariant* round_trip = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, milliseconds(options_.step_timeout), nullptr, nullptr);
    if (round_trip) g_variant_unref(round_trip);
    listener->thread = std::thread([loop = listener->loop] { g_main_loop_run(loop); });
    return listener;
}

void DbusPowerBackend::notify_resume() {
    std::vector<ResumeCallback> callbacks;
    {
        std::lock_guard lock(mutex_);
        callbacks = callbacks_;
    }
    // This runs inside a GLib signal handler: an exception unwinding through
    // it would end the process, and one failing callback must not keep the
    // notice from the others.
    for (const auto& callback : callbacks) {
        try {
            callback();
        } catch (...) {
        }
    }
}

std::shared_ptr<PowerBackend> system_backend() {
    // Never destroyed: the resume registration lasts until the process ends and
    // its thread may be delivering a notice while static objects are torn down.
    static auto* backend = new std::shared_ptr<PowerBackend>(std::make_shared<DbusPowerBackend>());
    return *backend;
}

}  // namespace platform::power
