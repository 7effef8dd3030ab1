#pragma once
// File operations whose failures reach the user as text: the system's message,
// " (os error ", the code and ")", e.g. "Permission denied (os error 13)".
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/core/result.hpp"

namespace platform {

// "<message> (os error <code>)" for an operating-system error code.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

// Who may read a file that we write.
enum class FileAccess {
    usual,       // the user's default permissions (the umask applies)
    owner_only,  // its owner alone, from the first byte on (for credentials)
};

// Creates `folder` and any missing parent folders, each with mode 0755 less
// the umask, like the user's other folders; an existing folder is fine.
Result<void> create_folder_chain(const std::filesystem::path& folder);

// The same, but each folder it creates is open to its owner alone (0700).
Result<void> create_private_folder_chain(const std::filesystem::path& folder);

// Reads the whole of a regular file of at most `max_bytes` bytes. Anything
// else is refused at once: a FIFO or a device (never waited on), a folder, or
// a larger file (no more than `max_bytes` + 1 bytes are read).
Result<std::string> read_file(const std::filesystem::path& file, size_t max_bytes);

// Replaces the whole content of `file` (creating it when missing) so that a
// reader at any moment sees either the complete old or the complete new bytes:
// the bytes go to a temporary file in the same folder, which is then renamed
// over `file`. A file that is read-only for us is not replaced, as if it had
// been rewritten in place.
Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes, FileAccess access);

// Deletes `file`; a file that does not exist is no failure.
Result<void> remove_file_if_present(const std::filesystem::path& file);

// Outcome of `write_new_file` when nothing went wrong.
enum class NewFile { written, name_taken };

// Creates `file` only if no file of that name exists (an existing file is never
// opened, truncated or replaced) and writes all of `bytes` to it. When the
// writing fails, the partly written file is deleted again.
Result<NewFile> write_new_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace platform
