// Fuzzes the settings files: whatever bytes a file holds, each reader yields
// either the typed value the file spells or its whole default, never a part of
// one; and what the writers write reads back unchanged.
//
// The expected value comes from an oracle written separately from the reader:
// the JSON library's document parser plus the reading rules applied to the
// finished document.
#include <glib.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/files.hpp"
#include "platform/testing/fuzz.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "testing/recording_app.hpp"

namespace {

using corvane::settings_file::Decoded;
using corvane::settings_file::Field;
using corvane::settings_file::FieldKind;
using corvane::settings_file::Value;
using platform::testing::require;
using Json = nlohmann::json;

// The members of each settings file, in order.
constexpr Field api_config_fields[] = {{"base_url", FieldKind::string}, {"api_key", FieldKind::string}};
constexpr Field credential_fields[] = {{"refresh_token", FieldKind::string}};
constexpr Field enabled_fields[] = {{"enabled", FieldKind::boolean}};

bool is_field(std::span<const Field> fields, const std::string& name) {
    for (const Field& field : fields) {
        if (field.name == name) return true;
    }
    return false;
}

std::optional<Value> field_value(const Json& value, FieldKind kind) {
    if (kind == FieldKind::string && value.is_string()) return Value(value.get<std::string>());
    if (kind == FieldKind::boolean && value.is_boolean()) return Value(value.get<bool>());
    return std::nullopt;
}

// What the reading rules make of `text`: the decoded fields, or nullopt when
// the whole default applies.
std::optional<Decoded> expected_reading(std::string_view text, std::span<const Field> fields) {
    if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The document keeps only the last of two equal member names, so a field
    // named twice at the top is caught while parsing.
    std::set<std::string> top_level_fields;
    bool field_twice = false;
    const Json::parser_callback_t watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && is_field(fields, parsed.get<std::string>())) {
            field_twice |= !top_level_fields.insert(parsed.get<std::string>()).second;
        }
        return true;
    };
    const Json document = Json::parse(text, watch_keys, /*allow_exceptions=*/false);
    if (document.is_discarded() || field_twice) return std::nullopt;

    Decoded decoded(fields.size());
    if (document.is_object()) {
        for (size_t index = 0; index < fields.size(); ++index) {
            const auto member = document.find(std::string(fields[index].name));
            if (member == document.end()) continue;
            decoded[index] = field_value(*member, fields[index].kind);
            if (!decoded[index]) return std::nullopt;
        }
        return decoded;
    }
    if (document.is_array()) {
        if (document.size() > fields.size()) return std::nullopt;
        for (size_t index = 0; index < document.size(); ++index) {
            decoded[index] = field_value(document[index], fields[index].kind);
            if (!decoded[index]) return std::nullopt;
        }
        return decoded;
    }
    return std::nullopt;
}

std::string text_of(const std::optional<Decoded>& decoded, size_t index) {
    if (!decoded || !(*decoded)[index]) return {};
    return std::get<std::string>(*(*decoded)[index]);
}

bool flag_of(const std::optional<Decoded>& decoded, bool fallback) {
    if (!decoded || !(*decoded)[0]) return fallback;
    return std::get<bool>(*(*decoded)[0]);
}

void check_decoding(std::string_view text) {
    for (const auto fields : {std::span<const Field>(api_config_fields), std::span<const Field>(credential_fields),
                              std::span<const Field>(enabled_fields)}) {
        require(corvane::settings_file::decode(text, fields) == expected_reading(text, fields),
                "the reader decodes what the rules say, or fails whole", text);
    }
}

// One application folder for the whole run, in memory when the machine has a
// memory file system (each input rewrites every settings file); no environment
// variable may stand in for the files' values.
struct Files {
    std::filesystem::path config = make_config_folder();
    platform::testing::ScopedEnv config_home{"XDG_CONFIG_HOME", config.string()};
    platform::testing::ScopedEnv backend_url{"BACKEND_URL", std::nullopt};
    platform::testing::ScopedEnv api_key{"API_KEY", std::nullopt};
    platform::App app = corvane::testing::make_app(std::make_shared<corvane::testing::RecordingBackend>());
    std::filesystem::path app_folder = config / corvane::testing::test_identifier;

    Files() { std::filesystem::create_directories(app_folder); }
    ~Files() { std::filesystem::remove_all(config); }

    static std::filesystem::path make_config_folder() {
        std::string pattern = "/dev/shm/settings-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            pattern = "/tmp/settings-fuzz-XXXXXX";
            ::mkdtemp(pattern.data());
        }
        return pattern;
    }
    void put(const char* name, std::string_view text) const {
        platform::testing::write_text(app_folder / name, std::string(text));
    }
};

void check_readers(const Files& files, std::string_view text) {
    for (const char* name : {"config.json", "watcher_creds.json", "monitoring.json", "stay_awake.json"}) {
        files.put(name, text);
    }
    const auto api = expected_reading(text, api_config_fields);
    const corvane::ApiConfig config = corvane::read_api_config(files.app);
    const std::string base_url = text_of(api, 0);
    require(config.base_url == (base_url.empty() ? std::string(corvane::default_service_url()) : base_url),
            "config.json: base_url is the file's or the built-in default", text);
    require(config.api_key == text_of(api, 1), "config.json: api_key is the file's or empty", text);

    require(corvane::read_refresh_token(files.app) == text_of(expected_reading(text, credential_fields), 0),
            "watcher_creds.json: the file's token or empty", text);
    const auto enabled = expected_reading(text, enabled_fields);
    require(corvane::read_monitoring_enabled(files.app) == flag_of(enabled, false),
            "monitoring.json: the file's flag or false", text);
    require(corvane::read_enabled_setting(files.app_folder / "stay_awake.json", true) == flag_of(enabled, true),
            "stay_awake.json: the file's flag or true", text);
}

// A token from the page is a JSON string, so always valid UTF-8 (NUL included).
// The writer's bytes (the file is only flushed to disk around them) read back
// as the same token.
void check_token_round_trip(std::string_view text) {
    if (!platform::testing::valid_utf8(text)) return;
    const Value token[] = {std::string(text)};
    const std::string written = corvane::settings_file::encode(credential_fields, token);
    require(platform::testing::valid_utf8(written) && written.find('\0') == std::string::npos,
            "the written file is UTF-8 without NUL", text);
    require(expected_reading(written, credential_fields) == Decoded{token[0]}, "a written token reads back unchanged",
            text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Files files;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_decoding(text);
    check_readers(files, text);
    check_token_round_trip(text);
    return 0;
}
