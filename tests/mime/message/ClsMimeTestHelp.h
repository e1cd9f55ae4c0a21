/*
 * Converts between std::string and the facade's own text and byte types, so that tests can pass
 * and compare plain strings. Text goes in and out as UTF-8 by way of XString, while raw bytes
 * travel through DataBuffer or StringBuffer without conversion. The helpers keep no state, so
 * whatever one call changes lives in the object passed to it.
 */
#pragma once
// Short forms of the Mime facade's XString members for its tests (header-only).
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsMime.h"
#include "tests/support/LogText.h"

#include <memory>
#include <string>

namespace vantrel::test {

// The length is passed explicitly so that a NUL inside the text does not end it early.
inline XString xs(const std::string &text) {
    XString x;
    x.setFromUtf8N(text.data(), static_cast<int>(text.size()));
    return x;
}

inline std::string utf8Of(XString &x) {
    const StringBuffer &sb = x.getUtf8Sb();
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// A text getter of the facade (get_ContentTypeX, GetMimeX ...).
inline std::string textOf(ClsMime &m, void (ClsMime::*get)(XString &)) {
    XString out;
    (m.*get)(out);
    return utf8Of(out);
}

// The setters take a non-const reference, so the value needs a named XString; a temporary would
// not bind.
inline void setText(ClsMime &m, void (ClsMime::*put)(XString &), const std::string &value) {
    XString x = xs(value);
    (m.*put)(x);
}

inline std::string mimeOf(ClsMime &m) {
    return textOf(m, &ClsMime::GetMimeX);
}

// The rendered bytes, without GetMime's ANSI rule.
inline std::string mimeBytesOf(ClsMime &m) {
    StringBuffer out;
    m.getMimeSb(out);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

inline bool loadMime(ClsMime &m, const std::string &text) {
    XString x = xs(text);
    return m.LoadMimeX(x);
}

// Use this instead of loadMime for bytes that are not valid UTF-8 or must arrive unchanged.
inline bool loadBinary(ClsMime &m, const std::string &bytes) {
    DataBuffer db;
    db.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return m.LoadMimeBinary(db);
}

inline std::string headerOf(ClsMime &m, const std::string &name) {
    XString n = xs(name);
    XString out;
    m.GetHeaderFieldX(n, out);
    return utf8Of(out);
}

inline bool setHeader(ClsMime &m, const std::string &name, const std::string &value) {
    XString n = xs(name);
    XString v = xs(value);
    return m.SetHeaderFieldX(n, v);
}

inline std::string bodyOf(ClsMime &m) {
    DataBuffer out;
    m.GetBodyBinary(out);
    return std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize());
}

// The caller owns the object GetPart returns, and the unique_ptr deletes it. A bad index gives an
// empty pointer, so dereference the result only for a part known to exist.
inline std::unique_ptr<ClsMime> partOf(ClsMime &m, int index) {
    return std::unique_ptr<ClsMime>(m.GetPart(index));
}

} // namespace vantrel::test
