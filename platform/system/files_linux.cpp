#include "platform/system/files.hpp"

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstdio>

#include "platform/core/random.hpp"
#include "posix.hpp"

namespace platform {
namespace {

using posix::last_os_error;
using posix::write_all;

// A name for a temporary file beside `file` that no other writer will pick.
std::filesystem::path temporary_sibling(const std::filesystem::path& file) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random_number()));
    return file.parent_path() / ("." + file.filename().string() + "." + suffix + ".tmp");
}

// The rename would replace a read-only file, which a rewrite in place could
// not; keep that file as it is.
Result<void> refuse_read_only_target(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) return last_os_error();
    return {};
}

}  // namespace

std::string os_error_text(int code) { return posix::os_error_text(code); }

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

namespace {

// Makes each missing folder of `folder` with `mode` (less the umask); an
// existing folder is fine, anything else in the way is an error.
Result<void> create_folder_chain_with_mode(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), mode) != 0 && errno != EEXIST) return last_os_error();
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return last_os_error();
    if (!S_ISDIR(info.st_mode)) return fail(os_error_text(ENOTDIR));
    return {};
}

}  // namespace

Result<void> create_folder_chain(const std::filesystem::path& folder) {
    return create_folder_chain_with_mode(folder, 0755);
}

Result<void> create_private_folder_chain(const std::filesystem::path& folder) {
    return create_folder_chain_with_mode(folder, 0700);
}

Result<std::string> read_file(const std::filesystem::path& file, size_t max_bytes) {
    // Non-blocking, so a FIFO or a device in the file's place cannot hold the
    // caller; it is refused below without reading.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return last_os_error();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    std::string bytes;
    char buffer[4096];
    // One byte past the limit tells a file that has grown since the check.
    while (bytes.size() <= max_bytes) {
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, max_bytes + 1 - bytes.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return fail(os_error_text(code));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (bytes.size() > max_bytes) return fail("larger than " + std::to_string(max_bytes) + " bytes");
    return bytes;
}

Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes, FileAccess access) {
    if (auto refused = refuse_read_only_target(file); !refused) return refused;

    // Created with its final mode, so a credential is never readable by others,
    // not even for the moment between creation and a later chmod.
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporary_sibling(file);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return last_os_error();
    }
    if (fd < 0) return fail(os_error_text(EEXIST));

    auto written = write_all(fd, bytes);
    // Flushed before the rename: after a crash the name holds the old or the new bytes, never an empty file.
    if (written && ::fsync(fd) != 0) written = last_os_error();
    if (::close(fd) != 0 && written) written = last_os_error();
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = last_os_error();
    if (!written) ::unlink(temporary.c_str());
    return written;
}

Result<void> remove_file_if_present(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return last_os_error();
    return {};
}

Result<NewFile> write_new_file(const std::filesystem::path& file, std::string_view bytes) {
    // O_EXCL: an existing name (also a dangling symbolic link) is never opened.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return NewFile::name_taken;
        return last_os_error();
    }
    auto written = write_all(fd, bytes);
    if (::close(fd) != 0 && written) written = last_os_error();
    if (!written) {
        ::unlink(file.c_str());  // a failure to delete is ignored: the write error is what matters
        return fail(written.error());
    }
    return NewFile::written;
}

}  // namespace platform
