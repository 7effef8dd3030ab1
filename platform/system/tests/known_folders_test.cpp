/*
 * Checks how the user's folders are found from the environment and the user-dirs file. The table
 * passes file text, key and home straight to parse_user_dir, without touching the disk. The other
 * tests call the folder functions with HOME and XDG_CONFIG_HOME set for a scope, mostly with a
 * temporary folder as home, so the real user's settings play no part. They change the environment
 * or the files between calls, which would expose an answer kept from an earlier call.
 */
#include "platform/system/known_folders.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/files.hpp"

namespace platform::known_folders {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_text;

struct UserDirCase {
    const char* name;
    const char* text;
    // Nothing when the text gives no usable folder for the key, whether the line is absent or its
    // value is ignored.
    std::optional<std::string> expected;
};

class ParseUserDir : public ::testing::TestWithParam<UserDirCase> {};

TEST_P(ParseUserDir, FindsTheFolder) {
    const auto& c = GetParam();
    const auto found = parse_user_dir(c.text, "XDG_DOWNLOAD_DIR", "/home/ada");
    // Stops here if only one side has a value, so the expected folder can be dereferenced whenever
    // one was found.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
        EXPECT_EQ(found->string(), *c.expected);
    }
}

// One level of backslashes belongs to C++: in ShellEscapes the file holds $HOME/a \"b\" \$c, and
// removing the shell's escapes gives /home/ada/a "b" $c. $HOME counts only as a whole name, so
// $HOMEY/x is ignored rather than read as home followed by Y/x. A trailing slash is dropped, which
// turns $HOME/ into /home/ada.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseUserDir,
    ::testing::Values(
        UserDirCase{"RelativeToHome", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ada/Downloads"},
        UserDirCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
        UserDirCase{"HomeItself", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/ada"},
        UserDirCase{"TrailingSlash", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements/\"", "/home/ada/Téléchargements"},
        UserDirCase{"ShellEscapes", "XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\" \\$c\"", "/home/ada/a \"b\" $c"},
        UserDirCase{"BlanksAroundTheSign", "  XDG_DOWNLOAD_DIR = \"/x\"", "/x"},
        UserDirCase{"LastAssignmentWins", "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"", "/second"},
        UserDirCase{"OtherKeysAndComments",
                    "# XDG_DOWNLOAD_DIR=\"/commented\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", std::nullopt},
        UserDirCase{"KeyPrefixOfAnother", "XDG_DOWNLOAD_DIRS=\"/x\"", std::nullopt},
        UserDirCase{"RelativeValueIgnored", "XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
        UserDirCase{"HomeLookalikeIgnored", "XDG_DOWNLOAD_DIR=\"$HOMEY/x\"", std::nullopt},
        UserDirCase{"UnclosedQuoteIgnored", "XDG_DOWNLOAD_DIR=\"/x", std::nullopt},
        UserDirCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// HOME holds for the whole test, while each block sets XDG_CONFIG_HOME for itself. Unset and
// relative values both lead to .config in the home folder.
TEST(KnownFolders, ConfigurationFolderFollowsTheEnvironmentAtEachCall) {
    ScopedEnv home("HOME", "/home/ada");
    {
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(user_config()->string(), "/home/ada/.config");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/etc/ada");
        EXPECT_EQ(user_config()->string(), "/etc/ada");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
        EXPECT_EQ(user_config()->string(), "/home/ada/.config");
    }
}

TEST(KnownFolders, DownloadsAndDocumentsAreReadAnewFromTheUserDirsFile) {
    TempFolder folder;
    ScopedEnv home("HOME", folder.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    std::filesystem::create_directory(folder / ".config");

    EXPECT_EQ(downloads(), folder / "Downloads");  // no user-dirs file: the usual place
    // Unlike Downloads, Documents has no answer while neither the file nor an existing folder
    // names it.
    EXPECT_FALSE(documents());

    write_text(folder / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    // The fallback works per key: a user-dirs file that names only Documents leaves Downloads at
    // its usual place.
    EXPECT_EQ(downloads(), folder / "Downloads");
    // Docs is never created here, so a folder named by the file is returned whether or not it
    // exists.
    EXPECT_EQ(*documents(), folder / "Docs");

    write_text(folder / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/DL\"\nXDG_DOCUMENTS_DIR=\"/d\"\n");
    EXPECT_EQ(*downloads(), folder / "DL");
    EXPECT_EQ(documents()->string(), "/d");
}

// Desktops without xdg-user-dirs have no user-dirs file, yet the folders exist
// under their usual names. Downloads is a known folder even while it is
// missing (whoever saves there makes it again); Documents only when it exists.
TEST(KnownFolders, FallBackToTheUsualFoldersInHomeWhenTheUserDirsFileNamesNone) {
    TempFolder folder;
    ScopedEnv home("HOME", folder.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    // Each change builds on the folder left by the steps before it, so their order matters; the
    // two paths are the answers expected right after the change.
    struct Step {
        const char* name;
        std::function<void()> change;
        std::optional<std::filesystem::path> downloads;
        std::optional<std::filesystem::path> documents;
    };
    const Step steps[] = {
        {"nothing there", [] {}, folder / "Downloads", std::nullopt},
        {"Documents made", [&] { std::filesystem::create_directory(folder / "Documents"); }, folder / "Downloads",
         folder / "Documents"},
        {"Downloads made", [&] { std::filesystem::create_directory(folder / "Downloads"); }, folder / "Downloads",
         folder / "Documents"},
        {"a file in the place of Downloads: still the place, where saving fails",
         [&] {
             // Removing works because the folder is still empty. The file put in its place shows
             // that the fallback for Downloads does not look at what stands there.
             std::filesystem::remove(folder / "Downloads");
             write_text(folder / "Downloads", "");
         },
         folder / "Downloads", folder / "Documents"},
        {"the user-dirs file names other folders",
         [&] {
             std::filesystem::create_directories(folder / ".config");
             // Only Downloads is named, so Documents still comes from the folder made in the
             // second step.
             write_text(folder / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/DL\"\n");
         },
         folder / "DL", folder / "Documents"},
    };
    for (const auto& step : steps) {
        step.change();
        // The step's name goes into the message because all steps share this line, which alone
        // would not tell which one failed.
        EXPECT_EQ(downloads(), step.downloads) << step.name;
        EXPECT_EQ(documents(), step.documents) << step.name;
    }
}

}  // namespace
}  // namespace platform::known_folders
