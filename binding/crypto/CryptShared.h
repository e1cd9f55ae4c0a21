#pragma once
// What the public Crypt and Crypt2 share: the conversions of their forwarders and the members
// both offer over the one crypt facade.
#include <Vantrel/ByteArray.h>
#include <Vantrel/String.h>

#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"

#include <memory>

namespace vantrel {
class ClsCrypt;
}

namespace Vantrel::cryptshared {

// The text a facade getter writes.
template <class Get> String textOf(Get get) {
    vantrel::XString out;
    get(out);
    return VtMarshal::XToString(&out);
}

// The bytes of a member that fills an output buffer; empty when it fails.
template <class Run> ByteArray bytesOf(Run run) {
    vantrel::DataBuffer out;
    if (!run(out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

// An argument's bytes as a facade reads them, without a copy: the buffer borrows the array,
// which outlives the call.
class BytesView {
public:
    explicit BytesView(const ByteArray &data) { VtMarshal::BorrowIntoDb(data, m_db); }
    BytesView(const BytesView &) = delete;
    BytesView &operator=(const BytesView &) = delete;
    const vantrel::DataBuffer &db() const { return m_db; }

private:
    vantrel::DataBuffer m_db;
};

// The bytes of a member that returns a new buffer (null = empty).
ByteArray adoptBytes(vantrel::DataBuffer *result);
vantrel::DataBuffer toDb(const ByteArray &data);

String getCharset(vantrel::ClsCrypt &crypt);
void putCharset(vantrel::ClsCrypt &crypt, const String &name);
ByteArray getIV(vantrel::ClsCrypt &crypt);
void putIV(vantrel::ClsCrypt &crypt, const ByteArray &iv);
ByteArray getSecretKey(vantrel::ClsCrypt &crypt);
// The key's copy on the way in is wiped.
void putSecretKey(vantrel::ClsCrypt &crypt, const ByteArray &key);
String getVersion(vantrel::ClsCrypt &crypt);

} // namespace Vantrel::cryptshared
