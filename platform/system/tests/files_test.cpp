/*
 * Runs the file helpers on real files in temporary folders and checks the bytes, modes and entries
 * they leave behind, along with the system's error text when they fail. Conditions that would
 * change the whole process, such as a file size limit or another user, are set up in a child
 * process, whose single true or false tells whether the expected failure occurred. The parent then
 * inspects the folder, which both processes share. The umask is the exception: it is changed in
 * the test process itself and put back before anything is asserted.
 */
#include "platform/system/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/testing/files.hpp"
#include "platform/testing/processes.hpp"

namespace platform {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Keeps only the permission bits, as st_mode also holds the file type. The struct starts zeroed
// because the result of stat is not checked.
mode_t mode_of(const std::filesystem::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

// Counts direct entries only, hidden names included, so a forgotten temporary file shows up
// whatever it is called.
size_t entries_in(const std::filesystem::path& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// In a child process: files may grow to `bytes` at most; writing more fails with EFBIG.
bool limit_file_size(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both lowered, and an unprivileged process cannot raise the hard one
    // again, hence the child process. SIGXFSZ has to be ignored first, because its default action
    // would end the child before write could return EFBIG.
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// A plain errno value and a std::error_code must give the same form: message, then number.
TEST(OsErrorText, SystemMessageThenCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST(ReplaceFile, CreatesAndReplacesWithExactBytesAndNoLeftovers) {
    TempFolder folder;
    const auto file = folder / "settings.json";
    ASSERT_TRUE(replace_file(file, "first", FileAccess::usual));
    EXPECT_EQ(read_text(file), "first");
    // The explicit length keeps the nul and the b; a C string would stop after the first letter.
    ASSERT_TRUE(replace_file(file, std::string("a\0b", 3), FileAccess::usual));
    EXPECT_EQ(read_text(file), std::string("a\0b", 3));
    ASSERT_TRUE(replace_file(file, "", FileAccess::usual));
    EXPECT_EQ(read_text(file), "");
    EXPECT_EQ(entries_in(folder.path()), 1u);  // no temporary file stays behind
}

TEST(ReplaceFile, OwnerOnlyFileIsClosedToOthersWhateverTheUmaskAndTheOldMode) {
    TempFolder folder;
    const auto file = folder / "creds.json";
    write_text(file, "old");
    ::chmod(file.c_str(), 0644);
    // With a umask of 0 nothing is masked out, so 0600 can come only from replace_file, and the
    // usual file shows its full 0666. The umask belongs to the whole process, so it is restored
    // before the first ASSERT could leave the test.
    const mode_t old_umask = ::umask(0);
    const auto replaced = replace_file(file, "secret", FileAccess::owner_only);
    const auto created = replace_file(folder / "new.json", "secret", FileAccess::owner_only);
    const auto usual = replace_file(folder / "usual.json", "x", FileAccess::usual);
    ::umask(old_umask);
    ASSERT_TRUE(replaced && created && usual);
    // The old file's 0644 must not carry over to its replacement.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(folder / "new.json"), 0600u);
    EXPECT_EQ(mode_of(folder / "usual.json"), 0666u);
}

TEST(ReplaceFile, ReaderSeesOnlyCompleteOldOrNewContent) {
    TempFolder folder;
    const auto file = folder / "monitoring.json";
    // The two contents differ in length and letter, so a cut or mixed read, say 4000 times b,
    // equals neither.
    const std::string old_bytes(4000, 'a');
    const std::string new_bytes(6000, 'b');
    ASSERT_TRUE(replace_file(file, old_bytes, FileAccess::usual));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const auto seen = read_file(file, 1 << 20);
            // A failed read counts as torn too: the name must not vanish between old and new. The
            // cap of 1 << 20 bytes lies far above 6000, so it cuts nothing.
            if (!seen || (*seen != old_bytes && *seen != new_bytes)) ++torn;
        }
    });
    // The file starts with the old bytes and round 0 writes the new ones, so each round changes
    // the content.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(replace_file(file, i % 2 ? old_bytes : new_bytes, FileAccess::usual));
    }
    // Must precede the join, as the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(ReplaceFile, FailuresAnswerTheSystemTextAndKeepTheOldFile) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "taken");
    // A folder holds the name, so a file cannot take its place.
    EXPECT_EQ(replace_file(folder / "taken", "x", FileAccess::usual).error(), "Is a directory (os error 21)");
    EXPECT_EQ(replace_file(folder / "missing" / "a.json", "x", FileAccess::usual).error(),
              "No such file or directory (os error 2)");

    const auto file = folder / "kept.json";
    write_text(file, "old");
    EXPECT_TRUE(testing::in_child_process([&] {
        // The text is 27 bytes long, so it cannot fit in 4, while the existing three bytes stay
        // within the limit.
        if (!limit_file_size(4)) return false;
        const auto result = replace_file(file, "much longer than four bytes", FileAccess::usual);
        return !result && result.error() == "File too large (os error 27)";
    }));
    EXPECT_EQ(read_text(file), "old");
    EXPECT_EQ(entries_in(folder.path()), 2u);  // "taken" and "kept.json": the temporary file is gone
}

TEST(ReplaceFile, ReadOnlyFileIsNotReplaced) {
    TempFolder folder;
    const auto file = folder / "monitoring.json";
    write_text(file, "old");
    ::chmod(file.c_str(), 0444);
    ::chown(folder.path().c_str(), testing::other_user, testing::other_user);
    ::chown(file.c_str(), testing::other_user, testing::other_user);
    // Root passes permission checks, so the call runs as another user, who owns both folder and
    // file. Renaming needs write permission on the folder and not on the file, so a rename alone
    // would replace even a 0444 file; the refusal has to come from the file's own mode.
    EXPECT_TRUE(testing::in_child_process([&] {
        if (!testing::become_other_user()) return false;
        const auto result = replace_file(file, "new", FileAccess::usual);
        return !result && result.error() == "Permission denied (os error 13)";
    }));
    EXPECT_EQ(read_text(file), "old");
}

TEST(CreateFolderChain, CreatesMissingParentsAndReportsAFileInTheWay) {
    TempFolder folder;
    ASSERT_TRUE(create_folder_chain(folder / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a/b/c"));
    EXPECT_TRUE(create_folder_chain(folder / "a/b/c"));  // existing: fine

    write_text(folder / "file", "");
    // A regular file stands where a parent folder is needed, which gives ENOTDIR and not a missing
    // path.
    const auto blocked = create_folder_chain(folder / "file" / "sub");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(RemoveFileIfPresent, MissingFileIsNoFailure) {
    TempFolder folder;
    write_text(folder / "x", "1");
    EXPECT_TRUE(remove_file_if_present(folder / "x"));
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
    // The second call finds nothing to remove and still succeeds, so callers need not check first.
    EXPECT_TRUE(remove_file_if_present(folder / "x"));
}

TEST(WriteNewFile, NeverTouchesAnExistingName) {
    TempFolder folder;
    write_text(folder / "taken.json", "keep");
    // The link's target does not exist, so a check that follows links would call the name free,
    // and a plain create would make the target through the link.
    std::filesystem::create_symlink(folder / "nowhere", folder / "link.json");

    // A taken name is a successful result with its own value, not an error, so a caller can tell
    // it from a real failure.
    EXPECT_EQ(*write_new_file(folder / "taken.json", "new"), NewFile::name_taken);
    EXPECT_EQ(read_text(folder / "taken.json"), "keep");
    EXPECT_EQ(*write_new_file(folder / "link.json", "new"), NewFile::name_taken);
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));

    EXPECT_EQ(*write_new_file(folder / "free.json", "{\"a\": 1}"), NewFile::written);
    EXPECT_EQ(read_text(folder / "free.json"), "{\"a\": 1}");
}

TEST(WriteNewFile, PartlyWrittenFileIsDeleted) {
    TempFolder folder;
    const auto file = folder / "export.json";
    EXPECT_TRUE(testing::in_child_process([&] {
        if (!limit_file_size(4)) return false;
        // Linux may accept the first 4 bytes as a short write and fail only the next one, so the
        // error shows only if writing goes on after a short write.
        const auto result = write_new_file(file, "much longer than four bytes");
        return !result && result.error() == "File too large (os error 27)";
    }));
    // Here the new file itself holds the partial bytes, so it has to be deleted.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(WriteNewFile, OtherFailuresAnswerTheSystemText) {
    TempFolder folder;
    const auto result = write_new_file(folder / "missing" / "export.json", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace platform
