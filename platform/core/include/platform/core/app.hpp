#pragma once
// The application handle: registered state, windows by label, events to every
// web view, exit. It is cheap to copy and safe to use from any thread; what must
// happen on the main thread is posted there by the backend.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace platform {

struct AppInfo {
    std::string name;        // product name, e.g. shown as the window title
    std::string version;     // semantic version
    std::string identifier;  // bundle identifier; names the per-user folders
};

// A top-level window. Every call must be made on the main thread; a failed
// request answers an error text that callers may ignore.
class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    // Takes the keyboard focus; a hidden or minimised window refuses (it is
    // not shown or restored for it).
    virtual Result<void> set_focus() = 0;
    // The same, carrying the activation token that a launcher gave the start
    // asking for the focus (a compositor gives the focus to another program's
    // window only with one). Not checked here: callers pass only tokens they checked.
    virtual Result<void> set_focus_with_activation_token(std::string_view token) = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> close() = 0;  // a close request, as if the user closed it
};

// What the running application does behind the handle. The GTK runtime
// implements it; tests use a recording fake.
class AppBackend {
public:
    virtual ~AppBackend() = default;
    // Any thread. Delivers `payload` under `event` to every web view; fails
    // when the event can no longer be delivered (the event loop has ended).
    virtual Result<void> emit_to_ui(const std::string& event, const Json& payload) = 0;
    // Any thread. Runs `work` on the main thread's event loop.
    virtual void run_on_main(std::function<void()> work) = 0;
    // Main thread. The window with that exact label, or nullptr.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    // Any thread. Asks the event loop to end with `code` (the exit handlers run first).
    virtual void request_exit(int code) = 0;
};

class App {
public:
    App(AppInfo info, std::shared_ptr<AppBackend> backend);

    const AppInfo& info() const { return core_->info; }

    // Registers `value` as the state of type T. Returns false (and keeps the
    // first one) when a state of that type is already registered.
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        std::lock_guard lock(core_->states_mutex);
        return core_->states.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered state of type T, or nullptr when none is registered.
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(core_->states_mutex);
        auto found = core_->states.find(std::type_index(typeid(T)));
        if (found == core_->states.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    Result<void> emit_to_ui(const std::string& event, const Json& payload) const;
    void run_on_main(std::function<void()> work) const;
    std::shared_ptr<Window> window(std::string_view label) const;
    void request_exit(int code) const;

    AppBackend& backend() const { return *core_->backend; }

private:
    struct Core {
        AppInfo info;
        std::shared_ptr<AppBackend> backend;
        std::mutex states_mutex;
        std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    };
    std::shared_ptr<Core> core_;
};

// One IPC call from a page. Copies share one reply: the first resolve or reject
// wins, later ones are ignored. Safe to answer from any thread.
class Request {
public:
    using Responder = std::function<void(bool ok, const Json& value)>;

    Request(std::string command, Json args, App app, std::string window_label, std::string origin, Responder responder);

    const std::string& command() const { return command_; }
    const Json& args() const { return args_; }
    const App& app() const { return app_; }
    const std::string& window_label() const { return window_label_; }
    const std::string& origin() const { return origin_; }  // e.g. "app://localhost"

    void resolve(const Json& value) const;
    void reject(const std::string& text) const;

private:
    struct Reply {
        std::mutex mutex;
        bool answered = false;
        Responder responder;
    };
    std::string command_;
    Json args_;
    App app_;
    std::string window_label_;
    std::string origin_;
    std::shared_ptr<Reply> reply_;
};

}  // namespace platform
