#pragma once
// Strict decoding of IPC arguments. A page's call carries a JSON object; each
// command names the keys it needs. A string comes only from a JSON string and a
// boolean only from true or false: a missing key, null or another type is
// rejected with a text that names the command and the key, before any body runs.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/app.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace platform::ipc {

inline std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(problem);
}

inline const char* json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        default: return "an unsupported value";
    }
}

// The member `key` of the request's arguments, or the argument error when it is
// missing or null.
inline Result<const Json*> required_member(const Request& request, std::string_view key) {
    const Json& args = request.args();
    if (!args.is_object()) return fail(argument_error(request.command(), key, "arguments must be a JSON object"));
    const auto found = args.find(std::string(key));
    if (found == args.end() || found->is_null()) {
        return fail(argument_error(request.command(), key, "missing required key " + std::string(key)));
    }
    return &*found;
}

inline Result<std::string> string_arg(const Request& request, std::string_view key) {
    auto member = required_member(request, key);
    if (!member) return fail(member.error());
    const Json& value = **member;
    if (!value.is_string()) {
        return fail(
            argument_error(request.command(), key, std::string("expected a string, got ") + json_type_name(value)));
    }
    return value.get<std::string>();
}

inline Result<bool> bool_arg(const Request& request, std::string_view key) {
    auto member = required_member(request, key);
    if (!member) return fail(member.error());
    const Json& value = **member;
    if (!value.is_boolean()) {
        return fail(
            argument_error(request.command(), key, std::string("expected a boolean, got ") + json_type_name(value)));
    }
    return value.get<bool>();
}

// A whole number that fits an int (exit codes).
inline Result<int> int_arg(const Request& request, std::string_view key) {
    auto member = required_member(request, key);
    if (!member) return fail(member.error());
    const Json& value = **member;
    if (value.is_number_integer() && value.get<long long>() >= INT32_MIN && value.get<long long>() <= INT32_MAX) {
        return static_cast<int>(value.get<long long>());
    }
    if (value.is_number_unsigned() && value.get<unsigned long long>() <= INT32_MAX) {
        return static_cast<int>(value.get<unsigned long long>());
    }
    return fail(argument_error(request.command(), key,
                               std::string("expected a 32-bit integer, got ") +
                                   (value.is_number() ? "another number" : json_type_name(value))));
}

}  // namespace platform::ipc
