// Reading, writing and appending files, every failure reported the same way: a FileError with
// the path, the system's error code and its reason. Words for other readers come from the code
// through ReasonText, the one place an error number becomes text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace voxtal {

// The code of a path that holds something other than a regular file (a pipe, a device) where
// only a regular file will do; every other code is an errno value.
inline constexpr int kNotRegularFile = -1;

// Whose words a reason is in.
enum class Wording {
    // The system's own: the error output, and the settings file's error (read before any
    // language is chosen).
    System,
    // The interface language's own for the usual failures (no access, no folder, a file in
    // the path, a folder in place of the file, not a regular file, a full or read-only disk),
    // the system's for the rest: the lesson's files.
    Interface,
    // The toolkit's own, from its catalogue of translations: the saved log.
    Toolkit,
};

// The reason for a failure's code (an errno value or kNotRegularFile).
std::string ReasonText(int code, Wording wording = Wording::System);

struct FileError {
    std::string path;
    int code = 0;
    std::string reason;  // ReasonText(code): the system's words
};

// The error for path and code, with the system's reason.
FileError MakeFileError(std::string path, int code);

// Nothing on success.
using FileStatus = std::optional<FileError>;

struct ReadLimits {
    // More than this is cut off, from the end, or for keepTail from the front (a regular file
    // is then read from its last maxBytes on; other files keep their first maxBytes).
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
    bool keepTail = false;
    // A pipe or a device fails with kNotRegularFile instead of being read.
    bool regularOnly = false;
};

// Reads the file into bytes, up to the end or, for a pipe, up to what has arrived: the file is
// opened non-blocking, so a pipe at the path cannot stall the caller. A folder fails with
// EISDIR; a missing file with ENOENT or ENOTDIR. On failure bytes is empty.
FileStatus ReadWholeFile(const std::string& path, std::string& bytes,
                         const ReadLimits& limits = {});

// Writes a file anew through a temporary file in the same folder (written whole, synced, then
// renamed over the path), so a reader sees the old file or the new one, never a part. On any
// failure, a full disk or a file-size limit included, the temporary file is removed and an
// existing file stays as it was. A path that is a folder fails with EISDIR before anything is
// written.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();  // an uncommitted temporary file is removed

    // The new file takes an existing file's permissions, otherwise mode.
    FileStatus Open(const std::string& path, mode_t mode = 0644);
    FileStatus Write(std::string_view data);
    // Syncs, closes and renames; after a failure of any step the temporary file is gone.
    FileStatus Commit();
    // Removes the temporary file and leaves the path as it was.
    void Cancel();

private:
    FileStatus Fail(int code);

    std::string path_;
    std::string temp_;
    UniqueFd fd_;
};

// Writes all of data to the descriptor, going on after short writes, so a full disk or a
// file-size limit ends in the error that says so (errno); false then.
bool WriteAll(int fd, std::string_view data);

FileStatus WriteFileAtomically(const std::string& path, std::string_view content,
                               mode_t mode = 0644);

// Appends data to the file (created with mode when missing) under an exclusive lock, header
// first when the file is empty, then syncs; appenders holding the lock in turn, in this process
// or another, never interleave or both write the header. Only a regular file is appended to
// (kNotRegularFile otherwise; it is opened non-blocking, so a pipe cannot hang the caller). On
// failure the file is cut back to its size before the append: no part of the data stays.
FileStatus AppendLocked(const std::string& path, std::string_view header, std::string_view data,
                        mode_t mode = 0644);

// As AppendLocked, but the data is made under the lock from the file's first bytes (at most
// headBytes; empty for an empty file, or one this process may write but not read), so what is
// appended can follow what the file already holds.
FileStatus AppendLockedFromHead(const std::string& path, std::string_view header,
                                const std::function<std::string(std::string_view head)>& makeData,
                                std::size_t headBytes = 4096, mode_t mode = 0644);

}  // namespace voxtal
