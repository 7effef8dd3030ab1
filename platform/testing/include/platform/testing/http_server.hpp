#pragma once
// A real HTTP/1.1 server on a free loopback port for tests: each path answers
// with a scripted reply (status, body, a true, missing or false Content-Length,
// a pause part-way that the test ends), one thread per connection, and a log of
// the requests it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/patience.hpp"
#include "platform/testing/processes.hpp"

namespace platform::testing {

struct HttpReply {
    int status = 200;
    std::string body;
    // "Content-Length" as sent: the body's length when unset, none at all when
    // `omit_length` (the body then ends when the connection closes).
    std::optional<std::string> content_length;
    bool omit_length = false;
    std::string content_type = "application/octet-stream";
    // Sends this many bytes of the body, then waits for `release_paused()` (or
    // the server's end) before the rest; a stalled transfer when never released.
    std::optional<size_t> pause_after;
    // Ends the connection after this many bytes of the body (a cut transfer).
    std::optional<size_t> cut_after;
    // Sends the body in chunked transfer encoding (as one chunk), which a
    // client follows over any Content-Length also sent.
    bool chunked = false;
    // Further header lines, such as a redirect's Location.
    std::vector<std::pair<std::string, std::string>> headers;

    static HttpReply with(int status, std::string body = {}) {
        HttpReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    // A redirect to `location` (an address or a path), with a small body of its own.
    static HttpReply redirect(int status, std::string location) {
        HttpReply reply = with(status, "moved");
        reply.headers.emplace_back("Location", std::move(location));
        return reply;
    }
    HttpReply& json() {
        content_type = "application/json";
        return *this;
    }
    HttpReply& length(std::string text) {
        content_length = std::move(text);
        return *this;
    }
    HttpReply& without_length() {
        omit_length = true;
        return *this;
    }
    HttpReply& pause(size_t bytes) {
        pause_after = bytes;
        return *this;
    }
    HttpReply& in_chunks() {
        chunked = true;
        return *this;
    }
    HttpReply& cut(size_t bytes) {
        cut_after = bytes;
        return *this;
    }
};

struct HttpRequestSeen {
    std::string path;
    std::string accept;
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackHttpServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        released_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        for (auto& worker : workers_) worker.join();
        for (const int fd : connections_) ::close(fd);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void answer(const std::string& path, HttpReply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    void release_paused() {
        std::lock_guard lock(mutex_);
        released_flag_ = true;
        released_.notify_all();
    }
    std::vector<HttpRequestSeen> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t count(const std::string& path) const {
        const auto seen = requests();
        return static_cast<size_t>(
            std::count_if(seen.begin(), seen.end(), [&](const auto& r) { return r.path == path; }));
    }
    // Waits until a request for `path` has arrived (or `patience` passes).
    bool wait_for_request(const std::string& path) const {
        return wait_until([&] { return count(path) > 0; }, patience);
    }

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            connections_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    static std::string header(const std::string& head, const std::string& name) {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        const size_t start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }

    bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    void serve(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            head.append(buffer, static_cast<size_t>(got));
        }
        const size_t path_start = head.find(' ') + 1;
        const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
        HttpReply reply = HttpReply::with(404, "no such path");
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({path, header(head, "Accept")});
            if (const auto found = replies_.find(path); found != replies_.end()) reply = found->second;
        }
        std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Reason\r\nConnection: close\r\n";
        response += "Content-Type: " + reply.content_type + "\r\n";
        for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
        if (reply.chunked) {
            response += "Transfer-Encoding: chunked\r\n";
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
            reply.body = size + reply.body + "\r\n0\r\n\r\n";
        }
        if (!reply.omit_length) {
            response += "Content-Length: " + reply.content_length.value_or(std::to_string(reply.body.size())) + "\r\n";
        }
        response += "\r\n";
        if (!send_all(fd, response)) return;
        std::string_view body = reply.body;
        if (reply.cut_after) body = body.substr(0, std::min(*reply.cut_after, body.size()));
        if (reply.pause_after && *reply.pause_after < body.size()) {
            if (!send_all(fd, body.substr(0, *reply.pause_after))) return;
            body.remove_prefix(*reply.pause_after);
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return released_flag_ || stopping_; });
            if (stopping_) return;
        }
        send_all(fd, body);
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool released_flag_ = false;
    bool stopping_ = false;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::map<std::string, HttpReply> replies_;
    std::vector<HttpRequestSeen> requests_;
};

}  // namespace platform::testing
