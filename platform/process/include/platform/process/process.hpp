#pragma once
// Child processes whose output is streamed as events.
//
// A started child gets three threads of its own: one reads its standard output,
// one its standard error, and one waits for it to end. They hand their events,
// in the order in which they happen, to a channel that holds one event, so a
// child that writes faster than its reader is slowed down. The termination event
// comes after both outputs are exhausted, so no line follows it; the channel
// ends after it.
//
// A child leads a process group of its own, and the group is its reach: a kill
// ends the whole group, the child's exit ends what it left running, and when
// the host dies without a word (kill -9, a crash) the platform ends the groups
// of its children too. A process that left the group and keeps the output open
// delays the termination event by `output_drain_time` at most.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/core/result.hpp"

namespace platform::process {

// One line of standard output or standard error: the bytes as read, without the
// line feed that ended it (a carriage return before it is kept).
struct StdoutLine {
    std::string bytes;
};
struct StderrLine {
    std::string bytes;
};
// Reading from the child failed; the stream concerned is no longer read.
struct ReadError {
    std::string text;
};
// The child has ended: its exit code, or the signal that ended it.
struct Terminated {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
};
using Event = std::variant<StdoutLine, StderrLine, ReadError, Terminated>;

// A line longer than this reaches the receiver in pieces of this size, so one
// endless line cannot grow the reader's buffer without bound.
inline constexpr std::size_t max_line_bytes = 64 * 1024;

// How long the output of a child that has exited may still be read before its
// end is reported.
inline constexpr std::chrono::milliseconds output_drain_time{1000};

// The handle of a started child. Destroying it does not end the child; it only
// closes the pipe to the child's standard input.
class Child {
public:
    virtual ~Child() = default;
    virtual int pid() const = 0;
    // Ends the child and its process group at once. A child that has already
    // ended counts as killed.
    virtual Result<void> kill() = 0;
};

struct Spawned {
    async::Receiver<Event> events;
    std::unique_ptr<Child> child;
};

// Variables added on top of the host's own environment, in order; a name that
// the host's environment already has takes the value given here.
using Environment = std::vector<std::pair<std::string, std::string>>;

// What the platform appends to a program name to name its executable file.
inline constexpr std::string_view executable_extension = "";

// This process's id, as other processes see it.
std::int64_t current_process_id();

// The folder that holds the running executable.
Result<std::filesystem::path> executable_folder();

// The companion program `name` in the running executable's folder.
Result<std::filesystem::path> find_sidecar(std::string_view name);

// Starts `program` with no arguments and the given extra environment. Standard
// input, output and error are pipes to this process; no other descriptor of
// this process reaches the child.
Result<Spawned> spawn(const std::filesystem::path& program, const Environment& extra_environment);

// find_sidecar, then spawn.
Result<Spawned> spawn_sidecar(std::string_view name, const Environment& extra_environment);

}  // namespace platform::process
