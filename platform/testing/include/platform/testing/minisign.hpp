#pragma once
// Throw-away minisign keys made with Debian's `minisign` tool at test time,
// and signatures in the form releases carry them: the Base64 text of the whole
// key file or ".minisig" file.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/testing/files.hpp"

namespace platform::testing {

inline std::string base64_of(const std::string& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        text += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        text += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned n =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        text += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return text;
}

class MinisignKey {
public:
    enum class Form { prehashed, legacy };

    MinisignKey() {
        run("minisign -G -W -p " + quoted(folder_ / "key.pub") + " -s " + quoted(folder_ / "key.sec") + " >/dev/null");
    }

    // The public key as the update settings hold it.
    std::string public_key() const { return base64_of(read_text(folder_ / "key.pub")); }

    // The signature of `bytes` as a release manifest carries it, with
    // `trusted_comment` signed along (minisign's own when empty).
    std::string sign(const std::string& bytes, Form form = Form::prehashed,
                     const std::string& trusted_comment = {}) const {
        const auto message = folder_ / "message";
        write_text(message, bytes);
        run(std::string("minisign -S -q") + (form == Form::legacy ? " -l" : "") + " -s " + quoted(folder_ / "key.sec") +
            " -m " + quoted(message) + " -x " + quoted(folder_ / "message.minisig") +
            (trusted_comment.empty() ? "" : " -t " + quoted(trusted_comment)) + " </dev/null >/dev/null");
        return base64_of(read_text(folder_ / "message.minisig"));
    }

private:
    static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    TempFolder folder_;
};

}  // namespace platform::testing
