#pragma once
// Self-update: check, background staging, install on request or at exit.
#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace corvane {

class UpdateState {
public:
    UpdateState() = default;
};

platform::Json check_for_update(const platform::App& app);  // an UpdateInfo object; never fails
platform::Result<void> apply_update(const platform::App& app);
void install_staged_on_exit(const platform::App& app);

}  // namespace corvane
