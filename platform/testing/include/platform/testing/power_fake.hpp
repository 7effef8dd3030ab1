#pragma once
// A power back end for tests: records every request and its release, can be
// told to fail, and delivers resume notices when the test says so.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/power/power.hpp"

namespace platform::power {

class RecordingPowerBackend final : public PowerBackend {
public:
    // What happened to the requests so far.
    struct Counts {
        int acquired = 0;   // successful acquisitions
        int released = 0;   // guards destroyed
        int failed = 0;     // acquisitions answered with an error
        int most_held = 0;  // the most requests that were held at the same time
        int held() const { return acquired - released; }
    };

    Result<PowerRequestGuard> acquire_system_required_request(std::string_view reason) override {
        std::lock_guard lock(shared_->mutex);
        shared_->reasons.emplace_back(reason);
        if (shared_->failure) {
            ++shared_->counts.failed;
            return fail(*shared_->failure);
        }
        ++shared_->counts.acquired;
        shared_->counts.most_held = std::max(shared_->counts.most_held, shared_->counts.held());
        return PowerRequestGuard(std::make_unique<Request>(shared_));
    }

    std::uint32_t register_resume_notifications(ResumeCallback on_resume) override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->register_code == 0) shared_->resume_callbacks.push_back(std::move(on_resume));
        return shared_->register_code;
    }

    // Later acquisitions fail with `text` (nullopt: they succeed again).
    void fail_acquisitions_with(std::optional<std::string> text) {
        std::lock_guard lock(shared_->mutex);
        shared_->failure = std::move(text);
    }

    // The code that later registrations answer (0: success).
    void answer_registrations_with(std::uint32_t code) {
        std::lock_guard lock(shared_->mutex);
        shared_->register_code = code;
    }

    // Delivers one resume notice to every registered callback, on this thread.
    void simulate_resume() {
        std::vector<ResumeCallback> callbacks;
        {
            std::lock_guard lock(shared_->mutex);
            callbacks = shared_->resume_callbacks;
        }
        for (const auto& callback : callbacks) callback();
    }

    // Drops the registered callbacks. A callback usually holds the application
    // handle whose state holds this back end; tests end that cycle here.
    void forget_registrations() {
        std::lock_guard lock(shared_->mutex);
        shared_->resume_callbacks.clear();
    }

    Counts counts() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->counts;
    }
    std::vector<std::string> reasons() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->reasons;
    }
    std::size_t registrations() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->resume_callbacks.size();
    }

private:
    // Shared with the requests, which may outlive the back end in a test.
    struct Shared {
        mutable std::mutex mutex;
        Counts counts;
        std::vector<std::string> reasons;
        std::optional<std::string> failure;
        std::uint32_t register_code = 0;
        std::vector<ResumeCallback> resume_callbacks;
    };

    class Request final : public HeldPowerRequest {
    public:
        explicit Request(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        ~Request() override {
            std::lock_guard lock(shared_->mutex);
            ++shared_->counts.released;
        }

    private:
        std::shared_ptr<Shared> shared_;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace platform::power
