#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

// The key containers of the provider stand-in. Each container is one file holding its private
// key as PKCS#8 DER (empty until a key is stored), mode 0600 in directories of mode 0700. The
// user's set lives under $XDG_DATA_HOME/vantrel/keys (else ~/.local/share/vantrel/keys), the
// machine's under /var/lib/vantrel/keys (root-owned). File names are the container names
// percent-encoded (every byte but letters, digits, "-" and "_"), so any name maps to one plain
// file name.

// Replaces the user's and the machine's directories; a null or empty argument restores that
// set's default.
void setKeyContainerRoots(const char *userDir, const char *machineDir);
// The directory of a set.
std::string keyContainerDirectory(bool machine);

// Each answers 0 or a code: kNteBadKeyset for a missing container, kNteExists when creating
// one that exists, kErrorAccessDenied when the set's directory may not be changed, or the
// mapped errno. An empty name is refused with kNteBadKeyset.
uint32_t keyContainerOpen(bool machine, std::string_view name);
uint32_t keyContainerCreate(bool machine, std::string_view name);
uint32_t keyContainerDelete(bool machine, std::string_view name);
// The names of a set in byte order; a missing directory is an empty set.
uint32_t keyContainerList(bool machine, std::vector<std::string> &names);
// Replaces the container's key (the container must exist) with a fully written new file.
uint32_t keyContainerWriteKey(bool machine, std::string_view name,
                              const std::vector<uint8_t> &pkcs8);
// The container's key; empty for a container that holds none.
uint32_t keyContainerReadKey(bool machine, std::string_view name, std::vector<uint8_t> &pkcs8);

} // namespace vantrel::platform
