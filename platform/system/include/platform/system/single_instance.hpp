#pragma once
// One running instance per user: a second start hands its argument list and
// working folder to the running instance's main thread and ends with code 0.
//
// Here the running instance holds an flock-ed lock file and listens on a Unix
// socket, both named after the bundle identifier, in a folder that only the
// user can enter: $XDG_RUNTIME_DIR, or "<identifier>" (mode 0700) in the
// user's cache folder. A killed instance leaves its files behind; the lock dies
// with the process, and the next first start replaces the stale socket. A
// hand-over that the running instance cannot take (over 1 MiB, or no command
// line) is answered with a refusal at once; the later start then ends all the same.
//
// A later start also hands over the activation token its launcher gave it
// (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID): compositors let the running
// instance take the focus only with it. A token is one word of printable ASCII
// (no spaces) of at most 256 bytes; anything else is dropped at either end and
// the hand-over goes on without it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/plugin.hpp"
#include "platform/core/result.hpp"

namespace platform {

// `activation_token` is empty when the later start brought none.
using SecondStartCallback = std::function<void(const App& app, const std::vector<std::string>& argv,
                                               const std::string& working_folder, const std::string& activation_token)>;

// The plugin's name is "single-instance"; it has no page commands.
std::unique_ptr<Plugin> single_instance_plugin(SecondStartCallback on_second_start);

namespace single_instance {

// What a start hands over to the running instance.
struct Launch {
    std::vector<std::string> argv;  // the program path first
    std::string working_folder;
    std::string activation_token = {};  // empty: none
};

inline constexpr size_t max_activation_token_bytes = 256;

// Whether `token` may be handed on to the focus call: 1 to 256 bytes, each
// printable ASCII other than a space. Launchers make their tokens of such
// bytes (a UUID, "<launcher>-<pid>-<host>-<program>-<n>_TIME<time>"); a
// space, a control byte or another encoding has no business in one.
bool is_acceptable_activation_token(std::string_view token);

// The activation token the launcher gave this start, from XDG_ACTIVATION_TOKEN,
// else DESKTOP_STARTUP_ID; empty when neither holds an acceptable one.
std::string activation_token_from_environment();

// Takes both variables out of this process's environment: a launcher's token
// is good for one use, and what this process starts must not reuse it.
void forget_activation_token();

// The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is an
// absolute folder owned by this user and closed to others, else "<name>" in
// the user's cache folder, created with mode 0700 and refused when it belongs
// to someone else or is open to others.
Result<std::filesystem::path> runtime_folder(std::string_view name);

// Held by the running instance for the life of the process: the lock, and a
// thread that receives later starts. Destroying it stops the thread and
// removes the socket.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
};

// Called on the guard's own thread for each later start of the same user.
using LaunchHandler = std::function<void(Launch)>;

// How long a later start waits for a running instance that is still starting or busy.
inline constexpr std::chrono::milliseconds default_patience{5000};

// Becomes the running instance (answers a guard) or hands `mine` to the
// running instance (answers nullptr, also when that instance refused it). Fails when the mechanism cannot be set up
// or a running instance does not take the launch within `patience`.
Result<std::unique_ptr<InstanceGuard>> claim(const std::filesystem::path& folder, std::string_view name,
                                             const Launch& mine, LaunchHandler on_later_launch,
                                             std::chrono::milliseconds patience = default_patience);

}  // namespace single_instance
}  // namespace platform
