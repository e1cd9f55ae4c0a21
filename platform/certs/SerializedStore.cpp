// The serialized certificate store layout of the platform (CertSaveStore,
// CERT_STORE_SAVE_AS_STORE).
#include "platform/certs/SerializedStore.h"

namespace vantrel::platform {

namespace {

// Written as the second field of each element; the parser skips over that field without checking
// it.
constexpr uint32_t kEncodingType = 1;

// Builds the value byte by byte, so neither host byte order nor alignment matters: 43 45 52 54
// reads as 0x54524543.
uint32_t u32At(const uint8_t *p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void putU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool isContextKind(uint32_t id) {
    return id == kStoreElementCert || id == kStoreElementCrl || id == kStoreElementCtl;
}

// Reads elements from `pos` until the end element, the end of the data or, with `single`, the
// first complete context.
bool parseElements(const uint8_t *data, size_t count, size_t pos, bool single,
                   std::vector<StoreContext> &out) {
    // Collects properties until an encoding element arrives, since a context's properties come
    // before its encoding.
    StoreContext pending;
    bool hasProperties = false;
    while (pos < count) {
        // pos never exceeds count, so the subtraction cannot wrap, as pos + 12 could.
        if (count - pos < 12)
            return false;
        const uint32_t id = u32At(data + pos);
        const uint32_t length = u32At(data + pos + 8);
        pos += 12;
        if (id == 0) {
            // Properties still waiting here belong to no context, so the data is refused.
            if (length != 0 || hasProperties)
                return false;
            // The single-context form has no end element, so meeting one is an error there. In the
            // file form, bytes after it are not read.
            return !single;
        }
        if (length > count - pos)
            return false;
        const uint8_t *value = data + pos;
        pos += length;
        if (isContextKind(id)) {
            if (single && !out.empty())
                return false;
            pending.kind = id;
            pending.encoded.assign(value, value + length);
            out.push_back(std::move(pending));
            // A moved-from object has unspecified contents, so a fresh one is started for the next
            // context.
            pending = StoreContext();
            hasProperties = false;
            continue;
        }
        if (id > 0xFFFF)
            return false;
        // A property id repeated within one context replaces the earlier value.
        pending.properties[id].assign(value, value + length);
        hasProperties = true;
    }
    if (hasProperties)
        return false;
    return !single || out.size() == 1;
}

// A 5-byte value takes 17 bytes: 12 of header and the value, without padding.
void writeElement(std::vector<uint8_t> &out, uint32_t id, const std::vector<uint8_t> &value) {
    putU32(out, id);
    putU32(out, kEncodingType);
    putU32(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

} // namespace

bool parseSerializedStore(const uint8_t *data, size_t count, std::vector<StoreContext> &out) {
    out.clear();
    if (!data || count < 8 || u32At(data) != 0 || u32At(data + 4) != kStoreFileMagic)
        return false;
    return parseElements(data, count, 8, false, out);
}

// out is assigned only on success, so a failed parse leaves the caller's context as it was.
bool parseSerializedContext(const uint8_t *data, size_t count, StoreContext &out) {
    std::vector<StoreContext> contexts;
    if (!data || !parseElements(data, count, 0, true, contexts) || contexts.size() != 1)
        return false;
    out = std::move(contexts.front());
    return true;
}

// Appends to out without clearing it, which lets writeSerializedStore call it once per context.
// Properties go first, in ascending id order, because the reader attaches them to the next
// encoding.
void writeSerializedContext(const StoreContext &context, std::vector<uint8_t> &out) {
    for (const auto &[id, value] : context.properties)
        writeElement(out, id, value);
    writeElement(out, context.kind, context.encoded);
}

void writeSerializedStore(const std::vector<StoreContext> &contexts, std::vector<uint8_t> &out) {
    out.clear();
    putU32(out, 0);
    putU32(out, kStoreFileMagic);
    for (const StoreContext &c : contexts)
        writeSerializedContext(c, out);
    // The end element: id, type and length all 0. An empty store is therefore 20 bytes, 8 of
    // header and 12 of end.
    for (int i = 0; i < 3; ++i)
        putU32(out, 0);
}

} // namespace vantrel::platform
