#include "platform/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "guardian.hpp"
#include "platform/core/environment.hpp"
#include "posix.hpp"

extern char** environ;

namespace platform::process {
namespace {

using posix::os_error_text;
using posix::UniqueFd;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Close-on-exec from the start, so a child started by another thread at the
// same moment never inherits either end.
Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail("could not create a pipe: " + os_error_text(errno));
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// What the handle, the readers and the exit waiter share about one child.
struct ChildProcess {
    pid_t pid = 0;  // also the id of its process group, which it leads
    std::mutex mutex;
    // Once the exit waiter has reaped the child its pid may name another
    // process; the kill looks at this under the same lock as the reaping.
    bool reaped = false;
    std::condition_variable readers_changed;
    int readers_running = 0;
    // Tells the readers to stop: the child has ended and what it left in its
    // output has had its time.
    UniqueFd stop_reading;

    void reader_finished() {
        std::lock_guard lock(mutex);
        --readers_running;
        readers_changed.notify_all();
    }
};

// Kills the child's whole group: the child and whatever it started and left
// running. The group's id is the child's pid, reserved until the child is reaped.
int kill_group(pid_t group) { return ::kill(-group, SIGKILL) == 0 || errno == ESRCH ? 0 : errno; }

class SpawnedChild final : public Child {
public:
    SpawnedChild(std::shared_ptr<ChildProcess> process, UniqueFd stdin_pipe)
        : process_(std::move(process)), stdin_pipe_(std::move(stdin_pipe)) {}

    int pid() const override { return process_->pid; }

    Result<void> kill() override {
        std::lock_guard lock(process_->mutex);
        if (process_->reaped) return {};  // its group was ended when it was reaped
        if (const int error = kill_group(process_->pid); error != 0) {
            return fail("could not kill process: " + os_error_text(error));
        }
        return {};
    }

private:
    std::shared_ptr<ChildProcess> process_;
    UniqueFd stdin_pipe_;  // never written; closing it is the child's end of input
};

// Reads one output stream and sends it line by line.
template <class Line>
void read_lines(UniqueFd stream, async::Sender<Event> events, std::shared_ptr<ChildProcess> process,
                const char* stream_name) {
    // Once the receiver is gone the stream is still read to its end, so the
    // child is never stuck on a full pipe.
    bool receiver_listens = true;
    const auto deliver = [&](Event event) {
        if (receiver_listens) receiver_listens = events.send(std::move(event));
    };
    std::string pending;
    char buffer[16 * 1024];
    for (;;) {
        pollfd ready[2] = {{process->stop_reading.get(), POLLIN, 0}, {stream.get(), POLLIN, 0}};
        const int polled = ::poll(ready, 2, -1);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) {
            deliver(ReadError{std::string("failed to read ") + stream_name + ": " + os_error_text(errno)});
            break;
        }
        if (ready[0].revents != 0) break;  // the child's end has been reported, or is about to be
        const ssize_t count = ::read(stream.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            deliver(ReadError{std::string("failed to read ") + stream_name + ": " + os_error_text(errno)});
            break;
        }
        if (count == 0) break;
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t line_start = 0;
        for (std::size_t line_feed; (line_feed = pending.find('\n', line_start)) != std::string::npos;) {
            deliver(Line{pending.substr(line_start, line_feed - line_start)});
            line_start = line_feed + 1;
        }
        pending.erase(0, line_start);
        while (pending.size() >= max_line_bytes) {
            deliver(Line{pending.substr(0, max_line_bytes)});
            pending.erase(0, max_line_bytes);
        }
    }
    if (!pending.empty()) deliver(Line{std::move(pending)});
    stream.reset();
    events.close();
    process->reader_finished();
}

// Waits for the child to end, ends what it left running, reaps it, and sends
// its termination once both output streams are exhausted, so no line of the
// child comes after it. A process that left the child's group may hold the
// output open without end: the streams get `output_drain_time`, no more.
void wait_for_exit(std::shared_ptr<ChildProcess> process, async::Sender<Event> events) {
    siginfo_t info{};
    int wait_error = 0;
    // WNOWAIT leaves the child a zombie: its pid stays reserved until the
    // reaping below, which happens under the lock the kill takes.
    while (::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            wait_error = errno;
            break;
        }
    }
    int status = 0;
    bool have_status = false;
    {
        std::lock_guard lock(process->mutex);
        if (wait_error == 0) {
            // The end of the child is the end of its group: what it started
            // and left behind goes with it, and lets go of the output.
            kill_group(process->pid);
            while (::waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
            }
            have_status = true;
            guardian::forget(process->pid);
        }
        process->reaped = true;
    }
    if (wait_error != 0) events.send(ReadError{"failed to wait for process: " + os_error_text(wait_error)});
    {
        std::unique_lock lock(process->mutex);
        const auto drained = [&] { return process->readers_running == 0; };
        if (!process->readers_changed.wait_for(lock, output_drain_time, drained)) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t told = ::write(process->stop_reading.get(), &one, sizeof one);
            process->readers_changed.wait(lock, drained);
        }
    }
    Terminated terminated;
    if (have_status && WIFEXITED(status)) terminated.code = WEXITSTATUS(status);
    if (have_status && WIFSIGNALED(status)) terminated.signal = WTERMSIG(status);
    events.send(terminated);
}

// The host's environment as it was started (a variable that the host changed
// for its own libraries alone gets its first value back), less the names given
// in `extra`, followed by `extra`.
std::vector<std::string> child_environment(const Environment& extra) {
    const auto originals = environment::originals();
    const auto given = [&](std::string_view name) {
        return std::any_of(extra.begin(), extra.end(), [&](const auto& variable) { return variable.first == name; });
    };
    const auto changed = [&](std::string_view name) {
        return std::any_of(originals.begin(), originals.end(),
                           [&](const auto& original) { return original.name == name; });
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (!given(name) && !changed(name)) entries.emplace_back(text);
    }
    for (const auto& original : originals) {
        if (original.value && !given(original.name)) entries.push_back(original.name + "=" + *original.value);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

// What a new child needs between its fork and its exec, all made beforehand:
// a fork of a threaded process may only make system calls until it execs.
struct ChildStart {
    int input;   // becomes its standard input
    int output;  // becomes its standard output
    int errors;  // becomes its standard error
    int gate;  // read end: one byte once the guardian watches its group; the end of the stream when the host died first
    int gate_writer;  // the host's end of the gate, which the child must not hold
    int report;       // write end, close-on-exec: the exec's error number when it fails
    const char* path;
    char* const* arguments;
    char* const* environment;
};

// Puts `from` on descriptor `to`, open across the exec.
void place_descriptor(int from, int to) {
    if (from == to) {
        ::fcntl(to, F_SETFD, 0);
    } else {
        ::dup2(from, to);
    }
}

// The child's side of a start: its own process group, default signal
// dispositions and an empty mask whatever the host's toolkit did to its own
// (an ignored SIGPIPE, for one), the pipes as its standard streams, nothing
// else of the host's open across the exec. It runs the program only once the
// guardian watches its group, so a host killed at any moment of the start
// never leaves it behind.
[[noreturn]] void become_program(const ChildStart& start) {
    ::close(start.gate_writer);
    ::setpgid(0, 0);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP) ::sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    place_descriptor(start.input, STDIN_FILENO);
    place_descriptor(start.output, STDOUT_FILENO);
    place_descriptor(start.errors, STDERR_FILENO);

    char go = 0;
    ssize_t got;
    do {
        got = ::read(start.gate, &go, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) ::_exit(127);  // the host ended before it could watch this child

    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(start.path, start.arguments, start.environment);
    const int error = errno;
    [[maybe_unused]] const ssize_t told = ::write(start.report, &error, sizeof error);
    ::_exit(127);
}

// Reads the child's report of its exec: 0 when the exec happened (the report
// pipe closed with it), else the exec's error number.
int exec_error(const UniqueFd& report) {
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Reaps a child that never became its program.
void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Starts a detached thread; false when the system has no thread to give.
template <class Function>
bool start_thread(Function&& function) {
    try {
        std::thread(std::forward<Function>(function)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::int64_t current_process_id() { return ::getpid(); }

Result<std::filesystem::path> executable_folder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("could not determine the executable's folder: " + error.message());
    return executable.parent_path();
}

Result<std::filesystem::path> find_sidecar(std::string_view name) {
    auto folder = executable_folder();
    if (!folder) return fail(folder.error());
    const auto program = *folder / (std::string(name) + std::string(executable_extension));
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error)) {
        return fail("companion program not found: " + program.string());
    }
    return program;
}

Result<Spawned> spawn(const std::filesystem::path& program, const Environment& extra_environment) {
    auto input = make_pipe();
    if (!input) return fail(input.error());
    auto output = make_pipe();
    if (!output) return fail(output.error());
    auto errors = make_pipe();
    if (!errors) return fail(errors.error());

    auto gate = make_pipe();
    if (!gate) return fail(gate.error());
    auto report = make_pipe();
    if (!report) return fail(report.error());

    const std::string path = program.string();
    std::vector<std::string> environment = child_environment(extra_environment);
    std::vector<char*> environment_pointers;
    for (auto& entry : environment) environment_pointers.push_back(entry.data());
    environment_pointers.push_back(nullptr);
    std::string argument_zero = path;
    char* arguments[] = {argument_zero.data(), nullptr};

    UniqueFd stop_reading(::eventfd(0, EFD_CLOEXEC));
    if (stop_reading.get() < 0) return fail("could not create an event descriptor: " + os_error_text(errno));

    const ChildStart start{input->read_end.get(),
                           output->write_end.get(),
                           errors->write_end.get(),
                           gate->read_end.get(),
                           gate->write_end.get(),
                           report->write_end.get(),
                           path.c_str(),
                           arguments,
                           environment_pointers.data()};
    // The child waits at its gate until the guardian watches its group: there
    // is no moment at which a sudden end of the host leaves it running.
    guardian::prepare();
    const pid_t pid = ::fork();
    if (pid == 0) become_program(start);
    const int fork_error = errno;
    // The child's ends belong to the child now (or to nobody).
    input->read_end.reset();
    output->write_end.reset();
    errors->write_end.reset();
    gate->read_end.reset();
    report->write_end.reset();
    if (pid < 0) return fail("failed to start " + path + ": " + os_error_text(fork_error));
    ::setpgid(pid, pid);  // also done by the child; whichever comes first makes the group
    guardian::watch(pid);
    const char go = 1;
    [[maybe_unused]] const ssize_t opened = ::write(gate->write_end.get(), &go, 1);
    gate->write_end.reset();
    if (const int error = exec_error(report->read_end); error != 0) {
        reap(pid);
        guardian::forget(pid);
        return fail("failed to start " + path + ": " + os_error_text(error));
    }

    auto process = std::make_shared<ChildProcess>();
    process->pid = pid;
    process->readers_running = 2;
    process->stop_reading = std::move(stop_reading);
    auto channel = async::make_channel<Event>();
    async::Sender<Event> sender = std::move(channel.first);

    if (!start_thread([process, sender] { wait_for_exit(process, sender); })) {
        // Without a waiter nobody would reap it: end it here.
        kill_group(pid);
        reap(pid);
        guardian::forget(pid);
        return fail("could not start a thread to watch " + path);
    }
    auto stdout_stream = std::make_shared<UniqueFd>(std::move(output->read_end));
    auto stderr_stream = std::make_shared<UniqueFd>(std::move(errors->read_end));
    const bool stdout_reader = start_thread([stdout_stream, sender, process] {
        read_lines<StdoutLine>(std::move(*stdout_stream), sender, process, "stdout");
    });
    const bool stderr_reader = stdout_reader && start_thread([stderr_stream, sender, process] {
                                   read_lines<StderrLine>(std::move(*stderr_stream), sender, process, "stderr");
                               });
    if (!stderr_reader) {
        // The waiter is running and waits for both readers: count the missing
        // ones as finished and end the child, so the waiter reaps it.
        if (!stdout_reader) process->reader_finished();
        process->reader_finished();
        SpawnedChild doomed(process, std::move(input->write_end));
        (void)doomed.kill();
        return fail("could not start a thread to read the output of " + path);
    }
    sender.close();  // only the three threads send from here on
    return Spawned{std::move(channel.second), std::make_unique<SpawnedChild>(process, std::move(input->write_end))};
}

Result<Spawned> spawn_sidecar(std::string_view name, const Environment& extra_environment) {
    auto program = find_sidecar(name);
    if (!program) return fail(program.error());
    return spawn(*program, extra_environment);
}

}  // namespace platform::process
