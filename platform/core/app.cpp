/*
 * Passes the calls of the application handle on to the backend in its shared core, and gives an
 * IPC request its answer. The two answering methods claim the reply under its mutex and run the
 * responder after releasing it.
 */
#include "platform/core/app.hpp"

namespace platform {

App::App(AppInfo info, std::shared_ptr<AppBackend> backend) : core_(std::make_shared<Core>()) {
    core_->info = std::move(info);
    core_->backend = std::move(backend);
}

Result<void> App::emit_to_ui(const std::string& event, const Json& payload) const {
    return core_->backend->emit_to_ui(event, payload);
}

void App::run_on_main(std::function<void()> work) const { core_->backend->run_on_main(std::move(work)); }

std::shared_ptr<Window> App::window(std::string_view label) const { return core_->backend->window(label); }

void App::request_exit(int code) const { core_->backend->request_exit(code); }

Request::Request(std::string command, Json args, App app, std::string window_label, std::string origin,
                 Responder responder)
    : command_(std::move(command)),
      args_(std::move(args)),
      app_(std::move(app)),
      window_label_(std::move(window_label)),
      origin_(std::move(origin)),
      reply_(std::make_shared<Reply>()) {
    reply_->responder = std::move(responder);
}

// Marks the reply answered under the lock but calls the responder outside it, so a responder that
// answers the same request again returns early instead of deadlocking. Because the responder is
// moved out, what it captured is let go when this call ends.
void Request::resolve(const Json& value) const {
    Responder responder;
    {
        std::lock_guard lock(reply_->mutex);
        if (reply_->answered) return;
        reply_->answered = true;
        responder = std::move(reply_->responder);
    }
    if (responder) responder(true, value);
}

void Request::reject(const std::string& text) const {
    Responder responder;
    {
        std::lock_guard lock(reply_->mutex);
        if (reply_->answered) return;
        reply_->answered = true;
        responder = std::move(reply_->responder);
    }
    // The text travels as a JSON string, with false marking the failure.
    if (responder) responder(false, Json(text));
}

}  // namespace platform
