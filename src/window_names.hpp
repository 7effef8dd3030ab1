#pragma once
// The window-names helper window: the commands behind it and the labels of the
// windows they act on.
#include "platform/core/app.hpp"
#include "platform/core/result.hpp"

namespace corvane {

inline constexpr const char* main_window_label = "main";
inline constexpr const char* window_names_window_label = "window-names";

void close_window_names_window(const platform::App& app);
void return_to_main_window(const platform::App& app);
bool window_names_allowed(const platform::App& app);
platform::Result<void> ask_for_window_names(const platform::App& app);  // never succeeds here

}  // namespace corvane
