#pragma once
#include "platform/system/OsError.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

// A file-backed registry. A key is a directory below its root; the values of a key live in the
// file ".values" of that directory and are replaced atomically (temporary file and rename) under
// an exclusive flock on ".lock", so concurrent writers in several processes lose nothing. Key and
// value names compare case-insensitively (ASCII) and keep the case they were created with.
struct RegistryKey;
using HKEY = RegistryKey *;

// The predefined roots. HKEY_CLASSES_ROOT and HKEY_USERS are empty and read-only.
extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_USERS;

// Access rights of keys.
constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_NOTIFY = 0x0010;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// Value types.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

// Registry answers beyond those of OsError.h.
constexpr uint32_t kErrorBadRegistryKey = 1010;

// Replaces the directories of HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE; a null or empty
// argument restores that root's default ($XDG_CONFIG_HOME/vantrel/registry, else
// ~/.config/vantrel/registry; /var/lib/vantrel/registry).
void setRegistryRoots(const char *hkcuDir, const char *hklmDir);
// The directory a root currently maps to; empty for the empty roots.
std::string registryRootDirectory(HKEY root);

// True for one of the four predefined roots.
bool isPredefinedKey(HKEY key);

// Opens the subkey `name` (one component) of `parent` with `access`. Names that are empty, ".",
// "..", start with ".", or hold "/" or NUL are refused with kErrorInvalidName. Returns 0 or the
// error code (kErrorFileNotFound when missing, kErrorAccessDenied when the rights are not
// available to this process).
uint32_t regOpenKey(HKEY parent, std::string_view name, uint32_t access, HKEY *out);
// Opens the subkey, creating it when missing (needs KEY_CREATE_SUB_KEY on `parent`).
// `created` (when given) tells whether this call made the key or found it.
uint32_t regCreateKey(HKEY parent, std::string_view name, uint32_t access, HKEY *out,
                      bool *created = nullptr);
// Removes the subkey `name` of `parent` with its values. A key that has subkeys is refused
// with kErrorAccessDenied; a missing one gives kErrorFileNotFound.
uint32_t regDeleteKey(HKEY parent, std::string_view name);
// A second handle to the key with the same access, released on its own.
uint32_t regDuplicateKey(HKEY key, HKEY *out);
// Releases a key from regOpenKey/regCreateKey; the predefined roots are left alone.
uint32_t regCloseKey(HKEY key);

// Reads a value (empty name: the default value). With a null `data` only *size and *type are
// set; a *size too small gives kErrorMoreData with *size set to what is needed.
uint32_t regQueryValue(HKEY key, std::string_view name, uint32_t *type, uint8_t *data,
                       uint32_t *size);
// Reads a whole value into `data`.
uint32_t regGetValue(HKEY key, std::string_view name, uint32_t *type, std::vector<uint8_t> &data);
// Writes (creating or replacing) a value.
uint32_t regSetValue(HKEY key, std::string_view name, uint32_t type, const void *data,
                     uint32_t size);
uint32_t regDeleteValue(HKEY key, std::string_view name);
// Value number `index` in creation order; kErrorNoMoreItems past the last.
uint32_t regEnumValue(HKEY key, uint32_t index, std::string &name, uint32_t *type,
                      std::vector<uint8_t> &data);

// The names of the subkeys of `key`, ignoring case in their order (needs
// KEY_ENUMERATE_SUB_KEYS).
uint32_t regListSubkeys(HKEY key, std::vector<std::string> &names);

// Whether only the owner may change the key: the root's directory, each key directory down to
// this one and its value file are not writable by group or others (and none is a symlink).
// False for a missing key and for the empty roots.
bool regKeyIsProtected(HKEY key);

} // namespace vantrel::platform
