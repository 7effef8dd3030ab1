#pragma once
// Variables that this process changes for its own libraries alone.
//
// Some libraries read their settings only from the environment (the system
// bus address, for one). When the program must steer them, it sets the
// variable here, once, before any thread runs: setting a variable while
// another thread reads the environment is undefined behaviour. Child
// processes are owed the environment the program was started with, so
// `for_children` gives every such variable back its first value.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::environment {

// Sets `name` to `value` in this process, remembering the value it had at the
// first such call (or that it was unset). Call it only while no other thread runs.
void set_for_this_process_only(const std::string& name, const std::string& value);

// One variable set for this process only, and the value it had before (none: it was unset).
struct Original {
    std::string name;
    std::optional<std::string> value;
};

// Every variable set through set_for_this_process_only, with its value from before.
std::vector<Original> originals();

}  // namespace platform::environment
