/*
 * Fills a block with random bytes from getrandom, looping until the count is met.
 */
#include "platform/crypto/SecureRandom.h"

#include <cerrno>
#include <sys/random.h>

namespace vantrel::platform {

bool secureRandomBytes(void *block, size_t count) {
    auto *p = static_cast<unsigned char *>(block);
    while (count > 0) {
        ssize_t got = getrandom(p, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A call may deliver fewer bytes than asked for, so the rest is requested again.
        p += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace vantrel::platform
