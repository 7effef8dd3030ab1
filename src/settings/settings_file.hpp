#pragma once
// The rules that every settings file shares, written once.
//
// Reading (any failure gives the reader's whole default, never a partial value):
//   - the whole file, as UTF-8; a byte-order mark is a failure;
//   - only a regular file of at most `max_file_bytes`: a FIFO or a device is
//     never waited on, and a larger file is not read (with a WARN);
//   - exactly one JSON value, with only JSON white space around it;
//   - an object decodes by member name: unknown members are skipped whatever
//     their value, a field named twice is a failure, an absent field takes
//     its default; an array decodes by position: absent trailing elements take
//     their defaults, more elements than fields is a failure;
//   - a string field takes only a JSON string, a boolean field only true/false.
// Writing:
//   - the folder chain is created, new folders open to the owner alone (0700);
//   - the file is open to the owner alone (0600);
//   - compact JSON, members in table order, strings escaped only where JSON
//     requires it ("/" and non-ASCII letters stay as they are);
//   - the file is replaced whole, so a reader sees the old or the new content.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/result.hpp"

namespace corvane::settings_file {

// The settings files hold a few dozen bytes; this leaves room for any hand edit.
inline constexpr size_t max_file_bytes = 64 * 1024;

enum class FieldKind { string, boolean };

// One field of a settings type, in the type's member order.
struct Field {
    std::string_view name;
    FieldKind kind;
};

using Value = std::variant<std::string, bool>;

// One slot per field, in table order; empty where the file left the field out.
using Decoded = std::vector<std::optional<Value>>;

// What a file held, each field looked up by its name in the type's table.
class Reading {
public:
    // `fields` must outlive the reading (the types' tables are constants).
    Reading(std::span<const Field> fields, Decoded values) : fields_(fields), values_(std::move(values)) {}

    // A string field, or empty text when the file left it out.
    std::string text_or_empty(std::string_view name) const;
    // A boolean field, or `absent` when the file left it out.
    bool boolean_or(std::string_view name, bool absent) const;

private:
    // The field's slot; null when the file left it out or the table has no such name.
    const Value* find(std::string_view name) const;

    std::span<const Field> fields_;
    Decoded values_;
};

// How the file's bytes are kept on disk.
enum class Protection {
    none,
    per_user,  // a credential: sealed for the current user and written for the owner alone
};

// The reading rules applied to a text; nullopt when it breaks any of them.
std::optional<Decoded> decode(std::string_view text, std::span<const Field> fields);

// Reads `file` by the reading rules; nullopt on any failure (the caller's
// default applies). A per-user protected file that cannot be unsealed is
// taken as it stands, so a plain JSON file still reads.
std::optional<Reading> read_json_file(const std::filesystem::path& file, std::span<const Field> fields,
                                      Protection protection = Protection::none);

// The compact JSON object of `values` (one per field, in table order).
std::string encode(std::span<const Field> fields, std::span<const Value> values);

// Writes `values` to `folder`/`file_name` by the writing rules; the error text
// is the system's message and code.
platform::Result<void> write_json_file(const std::filesystem::path& folder, std::string_view file_name,
                                       std::span<const Field> fields, std::span<const Value> values,
                                       Protection protection = Protection::none);

}  // namespace corvane::settings_file
