/*
 * Implements reading, atomic replacing and locked appending of files, each failure turned into a
 * FileError by MakeFileError. ReadWholeFile opens without blocking, checks the file's kind, may
 * seek to keep the tail, then reads chunks until the limit, the end, or a pipe with nothing more.
 * AtomicFile writes a temporary file beside the path and renames it over the path only after a
 * sync and a successful close; Fail removes the temporary file on any error. Append serializes
 * appenders with flock, measures the file again under the lock, and cuts the file back to that
 * size if writing fails.
 */
#include "Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace voxtal {

// write may take only part of the data; the loop sends the rest, and retries a write that a signal
// interrupted.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

FileError MakeFileError(std::string path, int code) {
    return FileError{std::move(path), code, ReasonText(code)};
}

FileStatus ReadWholeFile(const std::string& path, std::string& bytes, const ReadLimits& limits) {
    bytes.clear();
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return MakeFileError(path, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return MakeFileError(path, errno);
    if (S_ISDIR(st.st_mode)) return MakeFileError(path, EISDIR);
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && limits.regularOnly) return MakeFileError(path, kNotRegularFile);

    const std::size_t max = limits.maxBytes;
    off_t from = 0;
    // For example, a file of 10000 bytes with maxBytes 4096 gives from = 5904, so the read starts
    // there and takes the last 4096 bytes. Other kinds of file cannot seek, so they keep their
    // first bytes.
    if (regular && limits.keepTail && static_cast<std::size_t>(st.st_size) > max) {
        from = st.st_size - static_cast<off_t>(max);
        if (::lseek(fd.Get(), from, SEEK_SET) < 0) return MakeFileError(path, errno);
    }
    if (regular && st.st_size > from)
        bytes.reserve(std::min(static_cast<std::size_t>(st.st_size - from), max));
    char chunk[65536];
    // max - bytes.size() caps each read, so bytes never grows past maxBytes even when the chunk is
    // larger.
    while (bytes.size() < max) {
        const ssize_t n = ::read(fd.Get(), chunk, std::min(sizeof chunk, max - bytes.size()));
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno == EAGAIN) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            bytes.clear();
            return MakeFileError(path, error);
        }
    }
    return std::nullopt;
}

AtomicFile::~AtomicFile() {
    Cancel();
}

FileStatus AtomicFile::Open(const std::string& path, mode_t mode) {
    Cancel();
    path_ = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return MakeFileError(path, EISDIR);
        // Only the permission bits of an existing regular file are kept, so a replaced file keeps
        // its access rights. A missing path uses the given mode.
        if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return MakeFileError(path, errno);
    fd_.Reset(fd);
    temp_ = std::move(temp);
    // mkstemp makes the file private to its owner.
    if (::fchmod(fd, mode) != 0) return Fail(errno);
    return std::nullopt;
}

FileStatus AtomicFile::Write(std::string_view data) {
    if (!fd_) return MakeFileError(path_, EBADF);
    if (!WriteAll(fd_.Get(), data)) return Fail(errno);
    return std::nullopt;
}

FileStatus AtomicFile::Commit() {
    if (!fd_) return MakeFileError(path_, EBADF);
    if (::fsync(fd_.Get()) != 0) return Fail(errno);
    // A close that reports an error fails the commit before the rename, so the path still holds
    // the old file.
    if (!fd_.Close()) return Fail(errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(errno);
    // An empty temp_ marks the file as committed, so the destructor's Cancel does not try to
    // remove anything.
    temp_.clear();
    return std::nullopt;
}

void AtomicFile::Cancel() {
    fd_.Reset();
    if (!temp_.empty()) {
        // errno is saved and restored so that removing the temporary file does not change the
        // error the caller sees.
        const int saved = errno;
        ::unlink(temp_.c_str());
        errno = saved;
        temp_.clear();
    }
}

FileStatus AtomicFile::Fail(int code) {
    Cancel();
    return MakeFileError(path_, code);
}

FileStatus WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
    AtomicFile file;
    if (auto error = file.Open(path, mode)) return error;
    if (auto error = file.Write(content)) return error;
    return file.Commit();
}

namespace {

// The first bytes of the file behind fd, read through a description of their own (the
// appender's is write-only); empty when the path no longer names that file or cannot be read.
std::string HeadOf(const std::string& path, const struct stat& appended, std::size_t headBytes) {
    std::string head;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // The device and inode must match the file being appended to, or the head is empty. The path
    // may have been replaced since it was opened for appending.
    if (!fd || ::fstat(fd.Get(), &st) != 0 || st.st_dev != appended.st_dev ||
        st.st_ino != appended.st_ino)
        return head;
    // The head is capped at the size measured under the lock. A read that ends early leaves a
    // shorter head.
    head.resize(std::min(headBytes, static_cast<std::size_t>(appended.st_size)));
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n =
            ::pread(fd.Get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    head.resize(got);
    return head;
}

FileStatus Append(const std::string& path, std::string_view header, std::string_view data,
                  const std::function<std::string(std::string_view head)>* makeData,
                  std::size_t headBytes, mode_t mode) {
    const UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd) return MakeFileError(path, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return MakeFileError(path, errno);
    if (!S_ISREG(st.st_mode)) return MakeFileError(path, kNotRegularFile);

    // The lock makes "empty, so write the header" one step among the appenders, and keeps
    // their data apart when it takes more than one write. Closing releases it.
    while (::flock(fd.Get(), LOCK_EX) != 0)
        if (errno != EINTR) return MakeFileError(path, errno);
    // Another appender may have written while this one waited for the lock, so the size is
    // measured again. That size decides whether the header is written and where to cut back to.
    if (::fstat(fd.Get(), &st) != 0) return MakeFileError(path, errno);
    const off_t before = st.st_size;
    std::string made;
    if (makeData) {
        // An empty file gives an empty head without opening the file again.
        made = (*makeData)(before == 0 ? std::string() : HeadOf(path, st, headBytes));
        data = made;
    }
    bool ok = true;
    if (before == 0 && !header.empty()) ok = WriteAll(fd.Get(), header);
    if (ok) ok = WriteAll(fd.Get(), data);
    if (ok) ok = ::fsync(fd.Get()) == 0;
    if (ok) return std::nullopt;
    const int error = errno;
    // A part of the data would glue the next append onto it: cut the file back.
    if (::ftruncate(fd.Get(), before) == 0) ::fsync(fd.Get());
    return MakeFileError(path, error);
}

}  // namespace

FileStatus AppendLocked(const std::string& path, std::string_view header, std::string_view data,
                        mode_t mode) {
    return Append(path, header, data, nullptr, 0, mode);
}

FileStatus AppendLockedFromHead(const std::string& path, std::string_view header,
                                const std::function<std::string(std::string_view head)>& makeData,
                                std::size_t headBytes, mode_t mode) {
    return Append(path, header, {}, &makeData, headBytes, mode);
}

}  // namespace voxtal
