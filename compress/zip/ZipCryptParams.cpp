/*
 * Copies encryption settings between holders through explicit assign calls, since the copy
 * constructor and copy assignment are deleted; assigning an object to itself changes nothing.
 */
#include "compress/zip/ZipCryptParams.h"

namespace vantrel {

ZipCryptParams::ZipCryptParams() = default;

ZipCryptParams::~ZipCryptParams() = default;

void ZipCryptParams::assign(const ZipCryptParams &other) {
    if (&other == this)
        return;
    encryption = other.encryption;
    keyLength = other.keyLength;
    password.setSb(other.password);
    password.minimizeMemoryUsage();
    passwordProtect = other.passwordProtect;
    crc = other.crc;
}

} // namespace vantrel
