/*
 * Turns the effective user id into a name through the reentrant password lookup.
 */
#include "platform/system/UserName.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vantrel::platform {

std::string userName() {
    const uid_t uid = geteuid();
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    struct passwd entry;
    struct passwd *found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles, say from 4096 to 8192, until it
    // reaches 1 MiB.
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_name && *found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

} // namespace vantrel::platform
