// Fuzzes save_export with any name and contents a page can send, saving the
// same name up to three times into a Downloads folder of its own.
//
// Properties: a name is taken exactly when it is a plain file name of the
// allowed characters ending in ".json"; each save writes one new file, inside
// the Downloads folder and nowhere else, named the name itself or its n-th
// numbered form, holding exactly the contents; a refused name answers
// "invalid file name" and creates nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "export/export.hpp"
#include "platform/testing/fuzz.hpp"
#include "testing/recording_app.hpp"

namespace {

namespace fs = std::filesystem;
using platform::testing::require;

// The naming rules, written as a pattern: no dot first, allowed characters only, ".json" last.
bool allowed_name(const std::string& name) {
    static const std::regex pattern(R"([A-Za-z0-9_-][A-Za-z0-9._-]*\.json)");
    return name.size() <= 100 && std::regex_match(name, pattern);
}

// The name of the n-th save of `name`: itself, then "<stem> (n).json".
std::string numbered(const std::string& name, int n) {
    if (n == 0) return name;
    std::string stem = name;
    while (stem.size() >= 5 && stem.compare(stem.size() - 5, 5, ".json") == 0) stem.resize(stem.size() - 5);
    return stem + " (" + std::to_string(n) + ").json";
}

std::set<fs::path> everything_under(const fs::path& folder) {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) found.insert(entry.path());
    return found;
}

// A home of its own whose user-dirs file names its Downloads folder.
struct Home {
    corvane::testing::TestHome home;
    platform::App app = corvane::testing::make_app(std::make_shared<corvane::testing::RecordingBackend>());
    fs::path downloads = home.path() / "Downloads";
    Home() {
        platform::testing::write_text(home.config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        fs::create_directories(downloads);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Home home;
    FuzzedDataProvider input(data, size);
    const int saves = input.ConsumeIntegralInRange(1, 3);
    const std::string name = input.ConsumeRandomLengthString(160);
    const std::string contents = input.ConsumeRemainingBytesAsString();

    const auto before = everything_under(home.home.path());
    std::set<fs::path> written;
    for (int n = 0; n < saves; ++n) {
        const auto saved = corvane::save_export(home.app, name, contents);
        if (!allowed_name(name)) {
            require(!saved && saved.error() == "invalid file name", "a refused name answers \"invalid file name\"",
                    name);
            continue;
        }
        require(static_cast<bool>(saved), "an allowed name is saved", name);
        const fs::path path = *saved;
        require(path.parent_path() == home.downloads && path.filename() == numbered(name, n),
                "the n-th save is the n-th numbered name in the Downloads folder", name);
        require(platform::testing::read_text(path) == contents, "the file holds exactly the contents", name);
        written.insert(path);
    }

    auto after = everything_under(home.home.path());
    for (const fs::path& path : written) after.erase(path);
    require(after == before, "nothing but the saved files appears anywhere", name);
    for (const fs::path& path : written) fs::remove(path);
    return 0;
}
