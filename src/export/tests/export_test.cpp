/*
 * Runs save_export against real files in a test home and checks the returned path, the bytes on
 * disk and the error texts. Each test builds an ExportHome, which writes the user-dirs file that
 * decides where a save lands, then calls its save helper. Tests that switch user or lower a
 * resource limit do so in a child process, because neither change could be relied on to be undone
 * for the tests that follow.
 */
#include "export/export.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "testing/recording_app.hpp"

namespace corvane {
namespace {

using testing::read_text;
using testing::TestHome;
using testing::write_text;

constexpr const char* export_name = "corvane-export-2026-03-14.json";

// A home whose user-dirs file names the given folders (nullptr: no entry).
class ExportHome {
public:
    // Only the entries are written here, not the folders, so a test starts without a Downloads
    // folder unless it makes one. "$HOME" goes into the file unexpanded.
    ExportHome(const char* downloads = "$HOME/Downloads", const char* documents = "$HOME/Documents") {
        std::string dirs;
        if (downloads) dirs += std::string("XDG_DOWNLOAD_DIR=\"") + downloads + "\"\n";
        if (documents) dirs += std::string("XDG_DOCUMENTS_DIR=\"") + documents + "\"\n";
        write_text(home_.config() / "user-dirs.dirs", dirs);
    }
    // A fixed path that does not follow the constructor's argument: with "$HOME/deep/er/Downloads"
    // the export lands elsewhere, and a test has to look at the returned path instead.
    std::filesystem::path downloads() const { return home_.path() / "Downloads"; }
    std::filesystem::path documents() const { return home_.path() / "Documents"; }
    // Hands the whole home to the other user, for checks run as that user.
    void give_to_other_user() const {
        ::chown(home_.path().c_str(), testing::other_user, testing::other_user);
        // Covers only what exists at the time of the call, so it comes after a test has set up its
        // files and folders.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
            ::chown(entry.path().c_str(), testing::other_user, testing::other_user);
        }
    }
    platform::Result<std::string> save(const std::string& name, const std::string& contents = "{}") {
        return save_export(app_, name, contents);
    }

private:
    TestHome home_;
    platform::App app_ = testing::make_app(std::make_shared<testing::RecordingBackend>());
};

TEST(SaveExport, FreeNameIsUsedAsItIsAndTheFullPathReturned) {
    ExportHome home;
    // The inner line ends and the non-ASCII letter would reveal a write that translates or
    // re-encodes the text.
    const std::string contents = "{\n  \"tasks\": [\"é\"]\n}";
    const auto saved = home.save(export_name, contents);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (home.downloads() / export_name).string());
    EXPECT_EQ(read_text(*saved), contents);  // as it is: no byte-order mark, no line end added
}

// Each save starts again from the plain name: the second finds it taken and uses (1), the third
// passes two taken names and uses (2). Reading the first file back shows that the later saves left
// it alone.
TEST(SaveExport, TakenNamesAreNumberedAndNeverReplaced) {
    ExportHome home;
    EXPECT_EQ(*home.save(export_name, "1"), (home.downloads() / export_name).string());
    EXPECT_EQ(*home.save(export_name, "2"), (home.downloads() / "corvane-export-2026-03-14 (1).json").string());
    EXPECT_EQ(*home.save(export_name, "3"), (home.downloads() / "corvane-export-2026-03-14 (2).json").string());
    EXPECT_EQ(read_text(home.downloads() / export_name), "1");
}

TEST(SaveExport, PlainNameIsUsedWhenOnlyANumberedFormExists) {
    ExportHome home;
    write_text(home.downloads() / "a (1).json", "old");
    EXPECT_EQ(*home.save("a.json"), (home.downloads() / "a.json").string());
}

TEST(SaveExport, NumberedFormsDropEveryTrailingExtension) {
    ExportHome home;
    // The first save uses the name whole. The second strips both extensions before numbering, so
    // it gives "a (1).json" and not "a.json (1).json".
    EXPECT_EQ(*home.save("a.json.json"), (home.downloads() / "a.json.json").string());
    EXPECT_EQ(*home.save("a.json.json"), (home.downloads() / "a (1).json").string());
}

TEST(SaveExport, HundredByteNameIsAcceptedAndItsLongerNumberedFormsToo) {
    ExportHome home;
    // The limit applies to the requested name, 95 + 5 = 100 bytes. The second save's " (1)" makes
    // 104, which is accepted because numbered candidates are not validated again.
    const std::string name = std::string(95, 'x') + ".json";
    ASSERT_EQ(name.size(), 100u);
    EXPECT_EQ(*home.save(name), (home.downloads() / name).string());
    EXPECT_EQ(*home.save(name), (home.downloads() / (std::string(95, 'x') + " (1).json")).string());
}

TEST(SaveExport, GivesUpAfterTheNameAndItsNumberedForms) {
    ExportHome home;
    std::filesystem::create_directories(home.downloads());
    write_text(home.downloads() / "a.json", "");
    // With "a.json" itself this takes 1000 names, matching the numbers 0 to 999 that save_export
    // tries. One gap would let the save succeed.
    for (int n = 1; n <= 999; ++n) write_text(home.downloads() / ("a (" + std::to_string(n) + ").json"), "");
    const auto saved = home.save("a.json");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "too many exports with this name in the Downloads folder");
}

class InvalidName : public ::testing::TestWithParam<std::string> {};

TEST_P(InvalidName, IsRefusedAndNothingIsCreated) {
    ExportHome home;
    const auto saved = home.save(GetParam());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "invalid file name");
    // The name is checked before the folder is made, so a refusal must leave Downloads missing.
    EXPECT_FALSE(std::filesystem::exists(home.downloads()));
}

// Most entries break one rule. ".json" is long enough at 5 bytes but starts with a dot, and 96 + 5
// = 101 bytes is one too many. The explicit length 7 keeps the zero byte inside the string, which
// would otherwise end at "a".
INSTANTIATE_TEST_SUITE_P(Table, InvalidName,
                         ::testing::Values(".json", "a.JSON", "a b.json", "a/b.json", "a\\b.json", "../a.json",
                                           ".hidden.json", "é.json", "a:b.json", "a.json ", "", "json",
                                           std::string("a\0.json", 7), std::string(96, 'x') + ".json"));

TEST(SaveExport, MissingFolderIsCreatedFirst) {
    ExportHome home("$HOME/deep/er/Downloads");
    const auto saved = home.save(export_name);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(std::filesystem::exists(*saved));
}

TEST(SaveExport, EmptyContentsGiveAnEmptyFile) {
    ExportHome home;
    const auto saved = home.save(export_name, "");
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::filesystem::file_size(*saved), 0u);
}

// A deleted known folder is made again: with no entry in the user-dirs file
// and no ~/Downloads, the export lands in a new ~/Downloads, not in Documents.
TEST(SaveExport, AMissingDownloadsFolderIsMadeAgainInTheHomeFolder) {
    struct Case {
        mode_t umask;
        // The permissions expected on the new folder. They fit a folder requested as 0755 with the
        // umask taken off: 0755 without 077 leaves 0700. A request for 0777 would give 0775 under
        // umask 002 and fail the second case.
        mode_t mode;
    };
    for (const Case& c : {Case{022, 0755}, Case{002, 0755}, Case{077, 0700}}) {
        SCOPED_TRACE(c.umask);
        ExportHome home(nullptr);
        std::filesystem::create_directories(home.documents());
        // The umask belongs to the whole process, so it is changed around the save alone and put
        // back before the assertions, which can leave the test early.
        const mode_t before = ::umask(c.umask);
        const auto saved = home.save(export_name);
        ::umask(before);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, (home.downloads() / export_name).string());
        struct stat info {};
        ASSERT_EQ(::stat(home.downloads().c_str(), &info), 0);
        // The mask drops the file-type bits that st_mode also carries.
        EXPECT_EQ(info.st_mode & 07777, c.mode);
    }
}

TEST(SaveExport, FolderThatCannotBeCreatedAnswersTheSystemText) {
    ExportHome home;
    write_text(home.downloads(), "a file in the way");
    EXPECT_EQ(home.save(export_name).error(), "Not a directory (os error 20)");
}

// A candidate that fails for any reason other than being taken ends the search with that error,
// instead of moving on to the next number.
TEST(SaveExport, CandidateThatCannotBeCreatedAnswersTheSystemText) {
    ExportHome home;
    std::filesystem::create_directories(home.downloads());
    ::chmod(home.downloads().c_str(), 0555);
    // The other user must own the home to reach the folder, leaving the missing write permission
    // as the obstacle. The switch matters because root is not held back by mode bits.
    home.give_to_other_user();
    EXPECT_TRUE(testing::in_child_process([&] {
        // Returning false fails the test, so a switch that did not work cannot pass unnoticed.
        if (!testing::become_other_user()) return false;
        return home.save(export_name).error() == "Permission denied (os error 13)";
    }));
}

TEST(SaveExport, FailedWriteDeletesThePartialFile) {
    ExportHome home;
    EXPECT_TRUE(testing::in_child_process([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Files may grow to 8 bytes, so a 1000-byte export fails partway. Exceeding the limit
        // raises SIGXFSZ, which by default ends the process; with it ignored, the write returns
        // the error checked here.
        const rlimit limit{8, 8};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
        return home.save(export_name, std::string(1000, 'x')).error() == "File too large (os error 27)";
    }));
    // Checked from the parent, after the child has ended. A leftover file would also occupy the
    // name and push the next export to a numbered form.
    EXPECT_FALSE(std::filesystem::exists(home.downloads() / export_name));
}

}  // namespace
}  // namespace corvane
