// libFuzzer target: the input bytes drive one Mime facade and up to eight objects on its parts
// (loads, GetPart, RemovePart, NewMultipart*, AppendPart, setters, GetMime, objects destroyed
// in any order). Nothing may touch a freed part (ASan); an object whose part left the tree must
// answer as an empty part and change nothing.
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsMime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using vantrel::ClsMime;
using vantrel::XString;

// Hands out the fuzz bytes in order, with m_pos never passing m_size. A read at the end gives 0 or
// an empty text instead of failing, so apply needs no length checks and a step cut short still
// runs.
class Input {
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // A text whose length (up to 65535) comes first, in two bytes.
    std::string text() {
        // High byte first: 0x01 0x02 asks for 258 bytes. With only 10 left, the clamp below gives
        // those 10 and the input is used up.
        size_t n = static_cast<size_t>(byte()) << 8;
        n |= byte();
        n = std::min(n, m_size - m_pos);
        std::string s(reinterpret_cast<const char *>(m_data + m_pos), n);
        m_pos += n;
        return s;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

XString xs(const std::string &s) {
    XString x;
    x.setFromUtf8N(s.data(), static_cast<int>(s.size()));
    return x;
}

// Case 9 of apply indexes this with a byte modulo 8, so a name added here needs that modulus
// changed too.
const char *const kNames[] = {"Subject", "From", "Content-Type", "Content-Transfer-Encoding",
                              "Content-Disposition", "Content-ID", "X-Custom", "bad name"};

using Setter = void (ClsMime::*)(XString &);
// Indexed modulo 9 in case 10 of apply; the table and that modulus must stay in step.
const Setter kSetters[] = {&ClsMime::put_ContentTypeX, &ClsMime::put_EncodingX,
                           &ClsMime::put_DispositionX, &ClsMime::put_CharsetX,
                           &ClsMime::put_ProtocolX,    &ClsMime::put_MicalgX,
                           &ClsMime::put_BoundaryX,    &ClsMime::put_NameX,
                           &ClsMime::put_FilenameX};

// Built from pointer and size, so the comparisons in checkStale also cover what follows a NUL
// byte.
std::string mimeOf(ClsMime &m) {
    vantrel::StringBuffer sb;
    m.getMimeSb(sb);
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// A stale object's answers: an empty part, nothing changed.
void checkStale(ClsMime &m, ClsMime *root) {
    // Taken before any call on the stale object, so that a change reaching the root's tree shows
    // in the comparison at the end. Without a root only the object's own answers are checked.
    const std::string before = root ? mimeOf(*root) : std::string();
    if (m.get_NumParts() != 0 || m.GetPart(0) != nullptr || m.NewMultipartMixed() ||
        m.RemovePart(0) || !mimeOf(m).empty())
        std::abort();
    XString t = xs("x");
    if (m.SetBodyFromPlainTextX(t) || (root && mimeOf(*root) != before))
        std::abort();
}

// The object whose part AppendPart or NewMessageRfc822 copies; none when its text is over
// 64 KB, since a part appended to itself doubles with each call.
ClsMime *copySource(std::unique_ptr<ClsMime> &root, std::array<std::unique_ptr<ClsMime>, 8> &views,
                    uint8_t which) {
    // An empty slot falls back to the root, which is the only way the root becomes the source. The
    // source may thus be the target itself or a part of the same tree.
    ClsMime *other = views[which % 8] ? views[which % 8].get() : root.get();
    if (!other || mimeOf(*other).size() > (64u << 10))
        return nullptr;
    return other;
}

void apply(std::unique_ptr<ClsMime> &root, std::array<std::unique_ptr<ClsMime>, 8> &views,
           Input &in) {
    const uint8_t op = in.byte();
    // Modulo 9, so 8, 17 and 26 all pick the root, while 9 picks view 0.
    const uint8_t which = in.byte();
    // Slot 8 is the root; the others are views.
    std::unique_ptr<ClsMime> &target = (which % 9) == 8 ? root : views[which % 9];
    // The step ends here without reading arguments, so the bytes that follow are taken as the next
    // step. An empty root is created again; an empty view stays empty until case 2 fills it.
    if (!target) {
        if (&target == &root)
            root = std::make_unique<ClsMime>();
        return;
    }
    ClsMime &m = *target;
    switch (op % 16) {
    case 0: {
        XString t = xs(in.text());
        m.LoadMimeX(t);
        break;
    }
    case 1: {
        const std::string b = in.text();
        vantrel::DataBuffer db;
        db.append(b.data(), static_cast<uint32_t>(b.size()));
        m.LoadMimeBinary(db);
        break;
    }
    // GetPart runs before the slot is reset, because that slot may hold the target itself. After
    // the reset m may be gone and must not be used. A null part just empties the slot.
    case 2: {
        ClsMime *part = m.GetPart(in.byte() % 4);
        views[in.byte() % 8].reset(part);
        break;
    }
    case 3:
        m.RemovePart(in.byte() % 4);
        break;
    case 4:
        m.NewMultipartMixed();
        break;
    case 5:
        m.NewMultipartAlternative();
        break;
    case 6:
        m.NewMultipartRelated();
        break;
    case 7:
        if (ClsMime *other = copySource(root, views, in.byte()))
            m.AppendPart(other);
        break;
    case 8:
        if (ClsMime *other = copySource(root, views, in.byte()))
            m.NewMessageRfc822(other);
        break;
    case 9: {
        XString n = xs(kNames[in.byte() % 8]);
        XString v = xs(in.text());
        if (in.byte() & 1)
            m.SetHeaderFieldX(n, v);
        else
            m.AddHeaderFieldX(n, v);
        break;
    }
    case 10: {
        const Setter set = kSetters[in.byte() % 9];
        XString v = xs(in.text());
        (m.*set)(v);
        break;
    }
    case 11: {
        XString t = xs(in.text());
        const uint8_t kind = in.byte() % 3;
        if (kind == 0)
            m.SetBodyFromPlainTextX(t);
        else if (kind == 1)
            m.SetBodyFromHtmlX(t);
        else
            m.SetBodyFromXmlX(t);
        break;
    }
    // The text is arbitrary and need not be valid in the encoding named.
    case 12: {
        XString e = xs(in.byte() & 1 ? "base64" : "quoted-printable");
        XString t = xs(in.text());
        m.SetBodyFromEncodedX(e, t);
        break;
    }
    case 13: {
        XString out;
        m.GetMimeX(out);
        vantrel::DataBuffer body;
        m.GetBodyBinary(body);
        XString xml;
        m.GetXmlX(xml);
        break;
    }
    case 14:
        m.put_UseMmDescription(in.byte() & 1);
        break;
    // Leaves m dangling, so nothing may use it afterwards. Resetting the root leaves the views in
    // place, and they then outlive the object they came from.
    case 15:
        target.reset();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    auto root = std::make_unique<ClsMime>();
    // Declared after root, so the views are destroyed first on return; the opposite order comes
    // about only through case 15.
    std::array<std::unique_ptr<ClsMime>, 8> views;
    // The cap bounds the work for long inputs, as one step may take as few as two bytes.
    for (int steps = 0; !in.done() && steps < 200; ++steps) {
        apply(root, views, in);
        // Every view is checked after each step, since one operation can detach parts held by
        // several slots.
        for (auto &v : views)
            if (v && !v->isLive())
                checkStale(*v, root && root->isLive() ? root.get() : nullptr);
    }
    return 0;
}
