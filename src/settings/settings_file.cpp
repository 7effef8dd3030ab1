#include "settings/settings_file.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/core/log.hpp"
#include "platform/core/utf8.hpp"
#include "platform/system/data_protection.hpp"
#include "platform/system/files.hpp"

namespace corvane::settings_file {
namespace {

using Json = nlohmann::json;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Walks the parser's events and fills the fields of one settings type. Every
// `return false` ends the parse as a failure.
class FieldDecoder final : public nlohmann::json_sax<Json> {
public:
    explicit FieldDecoder(std::span<const Field> fields) : fields_(fields), decoded_(fields.size()) {}

    Decoded take() { return std::move(decoded_); }

    bool string(string_t& value) override {
        size_t index = 0;
        if (const auto verdict = verdict_for(FieldKind::string, index)) return *verdict;
        decoded_[index].emplace(std::in_place_type<std::string>, std::move(value));
        return true;
    }
    bool boolean(bool value) override {
        size_t index = 0;
        if (const auto verdict = verdict_for(FieldKind::boolean, index)) return *verdict;
        decoded_[index].emplace(std::in_place_type<bool>, value);
        return true;
    }
    bool null() override { return other_value(); }
    bool number_integer(number_integer_t) override { return other_value(); }
    bool number_unsigned(number_unsigned_t) override { return other_value(); }
    bool number_float(number_float_t, const string_t&) override { return other_value(); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Container::object); }
    bool start_array(std::size_t) override { return open(Container::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ != 1) return true;  // a member of a skipped value
        member_field_ = std::nullopt;
        for (size_t index = 0; index < fields_.size(); ++index) {
            if (fields_[index].name != name) continue;
            if (decoded_[index].has_value()) return false;  // the same field twice
            member_field_ = index;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Container { object, array };
    enum class Place { field, skipped, invalid };

    // Where the value that starts now belongs: a field (its index goes to
    // `index`), nowhere (an unknown member, or inside one), or nowhere allowed
    // (the top-level value, or an array element beyond the last field).
    Place place_of_next_value(size_t& index) {
        if (depth_ == 0) return Place::invalid;
        if (depth_ > 1) return Place::skipped;
        std::optional<size_t> field = member_field_;
        if (top_ == Container::array) {
            if (next_element_ >= fields_.size()) return Place::invalid;
            field = next_element_++;
        }
        if (!field) return Place::skipped;
        index = *field;
        return Place::field;
    }

    // For a string or a boolean: nullopt when the value fills field `index`,
    // else the parse's answer (true: skipped, false: the rules are broken).
    std::optional<bool> verdict_for(FieldKind kind, size_t& index) {
        const Place place = place_of_next_value(index);
        if (place != Place::field) return place == Place::skipped;
        if (fields_[index].kind != kind) return false;
        return std::nullopt;
    }

    // A null or a number: no field takes one.
    bool other_value() {
        size_t index = 0;
        return place_of_next_value(index) == Place::skipped;
    }

    bool open(Container container) {
        if (depth_ == 0) {
            top_ = container;  // the settings value itself
        } else {
            size_t index = 0;
            if (place_of_next_value(index) != Place::skipped) return false;  // fields hold no containers
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    std::span<const Field> fields_;
    Decoded decoded_;
    Container top_ = Container::object;
    size_t depth_ = 0;
    size_t next_element_ = 0;
    std::optional<size_t> member_field_;  // the field named by the current member's key
};

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;  // "/" and every byte of a non-ASCII letter as they are
                }
        }
    }
    out += '"';
}

}  // namespace

std::optional<Decoded> decode(std::string_view text, std::span<const Field> fields) {
    if (!platform::utf8::valid(text)) return std::nullopt;
    // The JSON library would skip a byte-order mark silently; the rules say it is a failure.
    if (text.starts_with(byte_order_mark)) return std::nullopt;
    FieldDecoder decoder(fields);
    try {
        // strict: after the one value only white space may follow.
        if (!Json::sax_parse(text, &decoder, Json::input_format_t::json, true)) return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return decoder.take();
}

namespace {

std::optional<Decoded> read_and_decode(const std::filesystem::path& file, std::span<const Field> fields,
                                       Protection protection) {
    // The reader runs on the main thread too: a file far too large to be ours
    // is not read (and worth a line, since someone put it there).
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) > max_file_bytes &&
        !error) {
        platform::log::warn("settings",
                            "settings file ignored: larger than " + std::to_string(max_file_bytes) + " bytes",
                            {{"file", file.string()}});
        return std::nullopt;
    }
    auto bytes = platform::read_file(file, max_file_bytes);
    if (!bytes) return std::nullopt;
    if (protection == Protection::per_user) {
        if (auto unsealed = platform::unprotect_for_user(*bytes)) return decode(*unsealed, fields);
    }
    return decode(*bytes, fields);
}

}  // namespace

std::optional<Reading> read_json_file(const std::filesystem::path& file, std::span<const Field> fields,
                                      Protection protection) {
    auto decoded = read_and_decode(file, fields, protection);
    if (!decoded) return std::nullopt;
    return Reading(fields, std::move(*decoded));
}

std::string encode(std::span<const Field> fields, std::span<const Value> values) {
    std::string out = "{";
    for (size_t index = 0; index < fields.size() && index < values.size(); ++index) {
        if (index > 0) out += ',';
        append_json_string(out, fields[index].name);
        out += ':';
        if (const auto* text = std::get_if<std::string>(&values[index])) {
            append_json_string(out, *text);
        } else {
            out += std::get<bool>(values[index]) ? "true" : "false";
        }
    }
    out += '}';
    return out;
}

platform::Result<void> write_json_file(const std::filesystem::path& folder, std::string_view file_name,
                                       std::span<const Field> fields, std::span<const Value> values,
                                       Protection protection) {
    // Settings are the user's own, whatever the umask.
    if (auto created = platform::create_private_folder_chain(folder); !created) return created;
    std::string bytes = encode(fields, values);
    if (protection == Protection::per_user) {
        auto sealed = platform::protect_for_user(bytes);
        if (!sealed) return platform::fail(sealed.error());
        bytes = std::move(*sealed);
    }
    return platform::replace_file(folder / file_name, bytes, platform::FileAccess::owner_only);
}

const Value* Reading::find(std::string_view name) const {
    for (size_t index = 0; index < fields_.size() && index < values_.size(); ++index) {
        if (fields_[index].name == name) return values_[index] ? &*values_[index] : nullptr;
    }
    return nullptr;
}

std::string Reading::text_or_empty(std::string_view name) const {
    const Value* value = find(name);
    const auto* text = value ? std::get_if<std::string>(value) : nullptr;
    return text ? *text : std::string();
}

bool Reading::boolean_or(std::string_view name, bool absent) const {
    const Value* value = find(name);
    const auto* flag = value ? std::get_if<bool>(value) : nullptr;
    return flag ? *flag : absent;
}

}  // namespace corvane::settings_file
