#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// The micalg parameter of a multipart/signed entity (RFC 8551 section 3.5.3): the names of the
// digest algorithms that the signers of a detached signature used, read from the signed data's
// digestAlgorithms set ("sha-256", "sha-1", ...; several are joined by ","). False, with `out`
// left empty, for bytes that are not DER signed data, a set without algorithms, or a digest
// that has no micalg name.
bool micalgOfSignature(const unsigned char *der, uint32_t length, StringBuffer &out);

} // namespace vantrel
