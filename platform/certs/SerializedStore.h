// The serialized certificate store layout of the platform (CertSaveStore with
// CERT_STORE_SAVE_AS_STORE): a header of two little-endian u32 (0 and the magic "CERT"), then
// elements of three little-endian u32 (id, encoding type 1, length) and `length` value bytes,
// ended by an element of id 0 and length 0. A context is its property elements followed by
// the element holding its encoding (id 32 a certificate, 33 a CRL, 34 a CTL); a registry
// store keeps one context's elements, without header or end, as its "Blob" value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace vantrel::platform {

constexpr uint32_t kStoreElementCert = 32;
constexpr uint32_t kStoreElementCrl = 33;
constexpr uint32_t kStoreElementCtl = 34;
constexpr uint32_t kStoreFileMagic = 0x54524543; // "CERT"

// One context of a serialized store: its kind (the id of its encoding element), its encoding
// and its properties by id.
struct StoreContext {
    uint32_t kind = kStoreElementCert;
    std::vector<uint8_t> encoded;
    std::map<uint32_t, std::vector<uint8_t>> properties;
};

// Reads the contexts of a file-form store. False for a wrong header, an element that runs past
// the end, a property of id 0 or above 0xFFFF without its context, or a second context kind
// where one was expected; the contexts read so far are then not to be used. A missing end
// element is accepted.
bool parseSerializedStore(const uint8_t *data, size_t count, std::vector<StoreContext> &out);
// Reads the elements of one context (the registry form); false as above or when the bytes do
// not hold exactly one context.
bool parseSerializedContext(const uint8_t *data, size_t count, StoreContext &out);

void writeSerializedStore(const std::vector<StoreContext> &contexts, std::vector<uint8_t> &out);
void writeSerializedContext(const StoreContext &context, std::vector<uint8_t> &out);

} // namespace vantrel::platform
