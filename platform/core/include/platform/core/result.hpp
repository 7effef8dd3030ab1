#pragma once
// A value or an error text. Failures cross IPC and reach the log as text, so the
// error side of every fallible operation in the host is a plain string. A result
// must be looked at: dropping one is a compile warning (write `(void)` where
// ignoring a failure is the intent, and say why).
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : slot_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : slot_(std::in_place_index<1>, std::move(error.text)) {}

    bool ok() const { return slot_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(slot_); }
    const T& value() const { return std::get<0>(slot_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    const std::string& error() const { return std::get<1>(slot_); }

private:
    std::variant<T, std::string> slot_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace platform
