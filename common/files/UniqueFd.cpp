/*
 * Closes owned descriptors. Reset keeps errno unchanged around its close, while Close reports
 * whether the close succeeded.
 */
#include "UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace voxtal {

void UniqueFd::Reset(int fd) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) {
        const int saved = errno;
        ::close(old);
        errno = saved;
    }
}

bool UniqueFd::Close() {
    const int fd = Release();
    if (fd < 0) return true;
    return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace voxtal
