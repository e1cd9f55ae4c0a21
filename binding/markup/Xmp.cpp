/*
 * Gives access to the XMP packets of a file or buffer as XML trees, and reads, writes and removes
 * simple properties, arrays and structures in such trees. Loading fills m_xmp and empties m_cache,
 * a set of slots that holds one parsed tree per packet index. GetEmbedded parses a packet into its
 * slot on first use, and Append puts a new tree into a free one. Saving runs writeBack, which
 * serialises the cached trees into m_xmp, and then drops them. The property methods work on the
 * tree they are given: they find the rdf:Description that declares the property's prefix, add one
 * if a write needs it, and convert values between plain text and the escaped form kept in the
 * tree.
 */
#include <Vantrel/Xmp.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/markup/ClsXmp.h"
#include "markup/xmp/XmpConstants.h"
#include "platform/time/SysTime.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace Vantrel {

namespace {

// GetEmbedded, Append and writeBack index m_cache with values up to one below this, so m_cache
// must have at least this many slots.
constexpr int kMaxTrees = 256;

// The prefix of a property name: its text up to the first ':' (the whole name without one).
std::string prefixOf(const String &name) {
    const std::string text = name.utf8();
    return text.substr(0, text.find(':'));
}

// Takes an unsigned char because plain char may be signed: a UTF-8 byte such as 0xC3 would then be
// negative and fail the 0x80 test. Callers cast for that reason.
bool isNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An XML name without a colon (bytes from 0x80 on, the UTF-8 of non-ASCII letters, pass).
bool isNcName(std::string_view s) {
    if (s.empty() || !isNameStart(static_cast<unsigned char>(s[0])))
        return false;
    for (const char c : s)
        if (!isNameChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A property, structure or field name as XMP writes it: a prefixed XML name ("dc:title"), so
// that it can become an element and its prefix can name the namespace.
bool isPropertyName(const String &name) {
    const std::string text = name.utf8();
    const size_t colon = text.find(':');
    // Splitting at the first colon also rejects a second one, since ':' is no name character:
    // "a:b:c" fails on "b:c". ":x" and "x:" fail because isNcName refuses an empty part.
    return colon != std::string::npos && isNcName(std::string_view(text).substr(0, colon)) &&
           isNcName(std::string_view(text).substr(colon + 1));
}

// Does not check its input; referenceAt passes only code points up to 0x10FFFF that are not
// surrogates. Shifts bind tighter than '|', so for U+00E9 the first byte is 0xC0 | 3 = 0xC3 and
// the second is 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The length of the reference at `text` ("&#65;", "&#x41;" and, with `named`, the five
// predefined entities) and its character; 0 when no such reference starts there.
size_t referenceAt(std::string_view text, bool named, std::string &decoded) {
    static const struct {
        std::string_view name;
        char c;
    } kPredefined[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    if (named) {
        for (const auto &p : kPredefined) {
            if (text.substr(0, p.name.size()) == p.name) {
                decoded = std::string(1, p.c);
                return p.name.size();
            }
        }
    }
    // The caller has already seen '&' at position 0. Four characters is the shortest form, as in
    // "&#9;", and the size test also makes the reads of text[1] and text[2] valid.
    if (text.size() < 4 || text[1] != '#')
        return 0;
    // Only a lower-case 'x' marks hexadecimal, as in XML. "&#X41;" is taken as decimal and refused
    // at the 'X'.
    const bool hex = text[2] == 'x';
    size_t i = hex ? 3 : 2;
    uint32_t cp = 0;
    const size_t digitsFrom = i;
    for (; i < text.size() && text[i] != ';'; ++i) {
        const int digit = hex ? vantrel::hexDigitValue(static_cast<unsigned char>(text[i]))
                              : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        // Testing cp before it grows keeps the arithmetic within 32 bits however many digits
        // follow: the largest value let through, 0x10FFFF, becomes at most 0x10FFFFFF in the
        // hexadecimal case.
        if (digit < 0 || cp > 0x10FFFF)
            return 0;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    // Refuses a reference without digits, one with no closing ';', the zero character and UTF-16
    // surrogates, which have no valid UTF-8 form. The upper limit is tested again because the last
    // digit may have passed it after the check in the loop.
    if (i == digitsFrom || i >= text.size() || cp == 0 || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    decoded.clear();
    appendUtf8(decoded, cp);
    // i stands on the ';', so the length is one more. For "&#65;" the digits start at 2, cp goes
    // 6, then 65, i ends at 4 and the result is 5.
    return i + 1;
}

// Decodes in a single pass and does not scan decoded text again, so "&amp;lt;" gives "&lt;" and
// not "<". This makes it the inverse of valueToContent. An '&' that starts no known reference is
// copied as it is.
std::string decodeReferences(std::string_view text, bool named) {
    std::string out;
    out.reserve(text.size());
    std::string decoded;
    for (size_t i = 0; i < text.size();) {
        const size_t n = text[i] == '&' ? referenceAt(text.substr(i), named, decoded) : 0;
        if (n) {
            out += decoded;
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The tree keeps an element's text with the character references and escaped ampersands the
// document had, and the writer writes such references back as they are. A value goes into
// the tree with every '&' as "&amp;" and comes out decoded, so that "AT&T", "&lt;" and
// "&copy;" read back as written in every reader.
String valueToContent(const String &value) {
    std::string out;
    for (const char c : value.utf8()) {
        if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return String(out);
}

String contentToValue(const String &content) {
    return String(decodeReferences(content.utf8(), true));
}

// Attribute values keep character references only: "&#" goes in as "&#38;#".
String valueToAttr(const String &value) {
    std::string out;
    const std::string text = value.utf8();
    // Only an '&' followed by '#' needs escaping, because attrToValue decodes numeric references
    // and nothing else. "&#65;" is stored as "&#38;#65;" and reads back as "&#65;", while "&amp;"
    // is stored and read back unchanged.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '#')
            out += "&#38;";
        else
            out += text[i];
    }
    return String(out);
}

String attrToValue(const String &attr) {
    return String(decodeReferences(attr.utf8(), false));
}

// The element that holds a structure's fields: its only child when that is an
// rdf:Description, else the structure itself.
std::unique_ptr<Xml> fieldHolder(Xml &structure) {
    // Covers both ways a structure can hold its fields: inside a nested rdf:Description or
    // directly below the structure. An rdf:Description with siblings does not count as the holder.
    if (structure.get_NumChildren() == 1) {
        std::unique_ptr<Xml> only = structure.FirstChild();
        if (only && only->get_Tag().utf8() == "rdf:Description")
            return only;
    }
    // AddStructProp and RemoveStructProp edit through the returned object, so they rely on this
    // copy referring to the same element as structure.
    return std::make_unique<Xml>(structure);
}

// Whether the element or one of its ancestors declares the prefix.
bool prefixDeclared(Xml &element, const std::string &prefix) {
    // The walk moves this object upwards with GetParent2, so it works on a copy and leaves the
    // caller's element where it was.
    Xml at(element);
    const String name("xmlns:" + prefix);
    do {
        // An empty declaration counts as none, and the search goes on with the parent.
        if (!at.GetAttrValue(name).isNullOrEmpty())
            return true;
    } while (at.GetParent2());
    return false;
}

// A description holds nothing but its about value and namespace declarations.
bool holdsNothing(Xml &description) {
    if (description.get_NumChildren() != 0)
        return false;
    for (int32_t i = 0; i < description.get_NumAttributes(); ++i) {
        const std::string name = description.GetAttributeName(i).utf8();
        // rfind with position 0 matches only at the start of the name, which makes it a prefix
        // test.
        if (name != "rdf:about" && name != "about" && name.rfind("xmlns:", 0) != 0)
            return false;
    }
    return true;
}

// A system time that the conversion rejects as out of range becomes a default DateTime, so the
// date getters do not pass that exception on to their callers.
DateTime dateOf(const vantrel::platform::SystemTime &st) {
    try {
        return VtMarshal::SystemTimeToDateTime(st);
    } catch (const std::out_of_range &) {
        return DateTime();
    }
}

} // namespace

Xmp::Xmp() : m_xmp(new vantrel::ClsXmp()) {}

Xmp::Xmp(vantrel::ClsXmp *native) : m_xmp(native ? native : new vantrel::ClsXmp()) {}

Xmp::~Xmp() = default;

int32_t Xmp::get_NumEmbedded() {
    return m_xmp->get_NumEmbedded();
}

bool Xmp::get_StructInnerDescrip() {
    return m_structInnerDescrip;
}

// Affects only structures that AddStructProp creates afterwards. Existing ones keep their form,
// since fieldHolder recognises both.
void Xmp::put_StructInnerDescrip(bool on) {
    m_structInnerDescrip = on;
}

String Xmp::get_Version() {
    vantrel::XString out;
    m_xmp->get_Version(out);
    return VtMarshal::XToString(&out);
}

// Drops the cached trees without writing them back, so edits that must survive need writeBack
// first.
void Xmp::emptyCache() {
    for (auto &tree : m_cache)
        tree.reset();
}

bool Xmp::LoadAppFile(const String &path) {
    // Cached trees belong to the packets of the previous document and would otherwise be written
    // into the new one on the next save. They go even if the load then fails.
    emptyCache();
    vantrel::XString x;
    VtMarshal::PathToX(path, x);
    return m_xmp->LoadAppFile(x);
}

bool Xmp::LoadFromBuffer(const ByteArray &bytes, const String &kind) {
    emptyCache();
    // The facade keeps a copy of its own; the caller's bytes are lent for the call alone.
    vantrel::DataBuffer db;
    // The buffer takes a 32-bit size. A larger array leaves db empty instead of being lent with a
    // truncated length.
    if (bytes.size() <= UINT32_MAX)
        db.borrowData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    vantrel::XString x = VtMarshal::ToX(kind);
    return m_xmp->LoadFromBuffer(db, x);
}

std::unique_ptr<Xml> Xmp::GetEmbedded(int32_t index) {
    if (index < 0 || index >= kMaxTrees)
        return nullptr;
    std::unique_ptr<Xml> &cached = m_cache[static_cast<size_t>(index)];
    // A packet is parsed once. Later calls start from the cached tree until a load, a save or a
    // removal clears or shifts the slot.
    if (!cached) {
        vantrel::XString document;
        m_xmp->GetEmbedded(index, document);
        std::string text(document.getUtf8Sb().getString(),
                         static_cast<size_t>(document.getUtf8Sb().getSize()));
        // A packet without the x:xmpmeta wrapper gets one around its rdf:RDF.
        if (text.find("<x:xmpmeta ") == std::string::npos) {
            // The positions refer to the text as it grows: the wrapper's opening tag goes in
            // before rdf:RDF, and the end tag is searched only after that insertion, so its offset
            // is already right.
            const size_t start = text.find("<rdf:RDF ");
            if (start != std::string::npos) {
                text.insert(start, std::string("<x:xmpmeta xmlns:x=\"") +
                                       vantrel::kXmpMetaNamespace + "\">");
                const size_t end = text.find("</rdf:RDF>", start);
                // 10 is the length of "</rdf:RDF>", so the wrapper closes directly behind it.
                if (end != std::string::npos)
                    text.insert(end + 10, "</x:xmpmeta>");
            }
        }
        cached = std::make_unique<Xml>();
        // A text that does not parse leaves the tree empty.
        cached->LoadXml(String(text));
    }
    return std::make_unique<Xml>(*cached);
}

bool Xmp::Append(Xml *tree) {
    if (!tree)
        return false;
    // Slots below the file's packet count are reserved for those packets, even when their trees
    // have not been fetched. The new tree takes the first free slot after them and reaches m_xmp
    // only in writeBack; with no slot free the call returns false.
    for (int i = m_xmp->get_NumEmbeddedInFile(); i < kMaxTrees; ++i) {
        if (!m_cache[static_cast<size_t>(i)]) {
            m_cache[static_cast<size_t>(i)] = std::make_unique<Xml>(*tree);
            return true;
        }
    }
    return false;
}

bool Xmp::RemoveEmbedded(int32_t index) {
    // The trees handed out follow their packets: those after the removed one move down.
    if (m_xmp->RemoveEmbedded(index) && index >= 0 && index < kMaxTrees) {
        // Keeps each slot's index equal to its packet's index: after packet 1 is removed, the tree
        // in slot 2 moves to slot 1. Without the shift, writeBack would write trees over the wrong
        // packets.
        for (size_t i = static_cast<size_t>(index); i + 1 < m_cache.size(); ++i)
            m_cache[i] = std::move(m_cache[i + 1]);
        // When index is the last slot the loop does not run, and this reset is what drops the
        // removed packet's tree.
        m_cache.back().reset();
    }
    // Returns true also when m_xmp refuses the removal; the cache is then left alone.
    return true;
}

bool Xmp::RemoveAllEmbedded() {
    m_xmp->RemoveAllEmbedded();
    emptyCache();
    return true;
}

// Touches only packets that have a tree in the cache. Both save methods call it before emptyCache,
// because the reverse order would lose the edits.
void Xmp::writeBack() {
    for (int i = 0; i < kMaxTrees; ++i) {
        std::unique_ptr<Xml> &tree = m_cache[static_cast<size_t>(i)];
        if (!tree)
            continue;
        // Serialises from the root, so a tree appended while it stood at an inner element is still
        // written whole.
        vantrel::XString xml = VtMarshal::ToX(tree->GetRoot()->GetXml());
        // A tree that is no XMP document is refused and leaves its packet as it was.
        m_xmp->ReplaceXml(i, xml);
    }
}

bool Xmp::SaveAppFile(const String &path) {
    writeBack();
    emptyCache();
    vantrel::XString x;
    VtMarshal::PathToX(path, x);
    if (!m_xmp->SaveAppFile(x))
        return false;
    // After a successful save the state is rebuilt from the written file. The return value is then
    // that of the reload, so false does not always mean that nothing was written.
    m_xmp->Clear();
    return m_xmp->ReloadAppFile(x);
}

ByteArray Xmp::SaveToBuffer() {
    writeBack();
    emptyCache();
    vantrel::DataBuffer out;
    // A failed save gives an empty array. The edits are in m_xmp by then, and the next GetEmbedded
    // parses its packet afresh.
    if (!m_xmp->SaveToBuffer(out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

// The new tree is not in the cache and is not saved until it is passed to Append. It has the shape
// findDescrip and addDescrip walk: a root, rdf:RDF as its first child, and descriptions below
// that.
std::unique_ptr<Xml> Xmp::NewXmp() {
    auto tree = std::make_unique<Xml>();
    tree->LoadXml(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><x:xmpmeta xmlns:x=\"") +
                  vantrel::kXmpMetaNamespace + "\"><rdf:RDF xmlns:rdf=\"" + vantrel::kRdfNamespace +
                  "\"></rdf:RDF></x:xmpmeta>");
    return tree;
}

void Xmp::AddNsMapping(const String &prefix, const String &uri) {
    vantrel::XString p = VtMarshal::ToX(prefix);
    vantrel::XString u = VtMarshal::ToX(uri);
    m_xmp->AddNsMapping(p, u);
}

void Xmp::RemoveNsMapping(const String &prefix) {
    vantrel::XString p = VtMarshal::ToX(prefix);
    m_xmp->RemoveNsMapping(p);
}

DateTime Xmp::StringToDate(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    vantrel::platform::SystemTime st;
    // Text that cannot be read as a date gives a default DateTime.
    if (!x.getSystemTime(st))
        return DateTime();
    return dateOf(st);
}

String Xmp::DateToString(const DateTime &date) {
    vantrel::platform::SystemTime st;
    VtMarshal::DateTimeToSystemTime(date, st);
    vantrel::XString out;
    out.loadSystemTime(st);
    return VtMarshal::XToString(&out);
}

std::unique_ptr<Xml> Xmp::findDescrip(Xml &tree, const String &prefix) {
    std::unique_ptr<Xml> node = tree.GetRoot();
    // FirstChild2 moves the node itself: the first call goes from the root to rdf:RDF, the second
    // to the first description. A tree without descriptions ends here.
    if (!node->FirstChild2() || !node->FirstChild2())
        return nullptr;
    const String attr("xmlns:" + prefix.utf8());
    do {
        // Only a declaration on the description itself counts, not one on rdf:RDF or the root. If
        // several descriptions declare the prefix, the first is used.
        if (!node->GetAttrValue(attr).isNullOrEmpty())
            return node;
    } while (node->NextSibling2());
    return nullptr;
}

String Xmp::getAbout(Xml &tree) {
    std::unique_ptr<Xml> first = tree.GetRoot();
    // Every description takes the first one's about value, an empty one included: readers
    // drop descriptions whose about values differ.
    if (first->FirstChild2() && first->FirstChild2()) {
        if (first->HasAttribute("rdf:about"))
            return first->GetAttrValue("rdf:about");
        if (first->HasAttribute("about"))
            return first->GetAttrValue("about");
    }
    // Reached when the tree has no description yet, or when the first one carries neither form of
    // the attribute.
    vantrel::XString uuid;
    m_xmp->GenerateAboutUuid(uuid);
    return VtMarshal::XToString(&uuid);
}

std::unique_ptr<Xml> Xmp::addDescrip(Xml &tree, const String &prefix) {
    vantrel::XString p = VtMarshal::ToX(prefix);
    vantrel::XString uri;
    // XML namespaces forbid an empty declaration: a prefix without a namespace gets none.
    if (!m_xmp->GetNamespaceURIX(p, uri) || uri.getSizeUtf8() == 0)
        return nullptr;
    std::unique_ptr<Xml> rdf = tree.GetRoot();
    if (!rdf->FirstChild2())
        return nullptr;
    const String about = getAbout(tree);
    std::unique_ptr<Xml> description = rdf->NewChild("rdf:Description", "");
    if (!description)
        return nullptr;
    // The about value goes in without valueToAttr: getAbout returns existing attribute text
    // undecoded, and escaping it again would change any "&#" in it.
    description->AddAttribute("rdf:about", about);
    description->AddAttribute(String("xmlns:" + prefix.utf8()),
                              valueToAttr(VtMarshal::XToString(&uri)));
    return description;
}

std::unique_ptr<Xml> Xmp::descriptionFor(Xml &tree, const String &prefix) {
    std::unique_ptr<Xml> description = findDescrip(tree, prefix);
    // The std::move is needed because the other branch is a temporary: without it the conditional
    // would try to copy the unique_ptr, which does not compile.
    return description ? std::move(description) : addDescrip(tree, prefix);
}

std::unique_ptr<StringArray> Xmp::buildArray(Xml &element) {
    // Takes the first child as the container whatever its tag, so Bag, Seq and Alt read alike. An
    // element without a child gives null, while an empty container gives an empty list.
    std::unique_ptr<Xml> container = element.FirstChild();
    if (!container)
        return nullptr;
    auto items = std::make_unique<StringArray>();
    // Items keep their line ends as the document has them (LF).
    items->put_Crlf(false);
    for (int32_t i = 0; i < container->get_NumChildren(); ++i)
        items->Append(contentToValue(container->GetChildContentByIndex(i)));
    return items;
}

String Xmp::GetSimpleStr(Xml *tree, const String &propName) {
    if (!tree)
        return String();
    std::unique_ptr<Xml> description = findDescrip(*tree, prefixOf(propName));
    if (!description)
        return String();
    // Element text wins over an attribute of the same name. The two are decoded differently, since
    // valueToContent and valueToAttr escape differently. An empty element falls through to the
    // attribute.
    const String content = description->GetChildContent(propName);
    if (!content.isNullOrEmpty())
        return contentToValue(content);
    if (description->HasAttribute(propName))
        return attrToValue(description->GetAttrValue(propName));
    return String();
}

int32_t Xmp::GetSimpleInt(Xml *tree, const String &propName) {
    vantrel::XString x = VtMarshal::ToX(GetSimpleStr(tree, propName));
    return x.intValue();
}

DateTime Xmp::GetSimpleDate(Xml *tree, const String &propName) {
    const String text = GetSimpleStr(tree, propName);
    // A missing property gives the current local time, whereas text that is present but is no date
    // gives the default DateTime from StringToDate.
    if (text.isNull()) {
        vantrel::platform::SystemTime now;
        vantrel::platform::getLocalTime(now);
        return dateOf(now);
    }
    return StringToDate(text);
}

bool Xmp::AddSimpleStr(Xml *tree, const String &propName, const String &propVal) {
    if (!tree || !isPropertyName(propName))
        return false;
    std::unique_ptr<Xml> description = descriptionFor(*tree, prefixOf(propName));
    if (!description)
        return false;
    // A property already stored as an attribute is updated in that form. Adding an element beside
    // it would leave two values, and GetSimpleStr would prefer the element.
    if (description->HasAttribute(propName))
        description->UpdateAttribute(propName, valueToAttr(propVal));
    else
        description->UpdateChildContent(propName, valueToContent(propVal));
    return true;
}

bool Xmp::AddSimpleInt(Xml *tree, const String &propName, int32_t propVal) {
    return AddSimpleStr(tree, propName, String(std::to_string(propVal)));
}

bool Xmp::AddSimpleDate(Xml *tree, const String &propName, const DateTime &propVal) {
    return AddSimpleStr(tree, propName, DateToString(propVal));
}

// Removes the whole child element whatever it contains, which is why RemoveArray and RemoveStruct
// use it too. The result is true also when there is nothing to remove.
bool Xmp::RemoveSimple(Xml *tree, const String &propName) {
    if (!tree)
        return true;
    std::unique_ptr<Xml> description = findDescrip(*tree, prefixOf(propName));
    if (!description || !description->HasChildWithTag(propName))
        return true;
    description->RemoveChild(propName);
    // The description goes with its last property; one that still holds properties as
    // attributes stays.
    if (holdsNothing(*description))
        description->RemoveFromTree();
    return true;
}

std::unique_ptr<StringArray> Xmp::GetArray(Xml *tree, const String &propName) {
    if (!tree)
        return nullptr;
    std::unique_ptr<Xml> description = findDescrip(*tree, prefixOf(propName));
    if (!description)
        return nullptr;
    std::unique_ptr<Xml> element = description->GetChildWithTag(propName);
    return element ? buildArray(*element) : nullptr;
}

bool Xmp::AddArray(Xml *tree, const String &arrType, const String &propName, StringArray *values) {
    if (!tree || !values || !isPropertyName(propName))
        return false;
    // Lower-cases before the prefix test, so "RDF:Seq" becomes "rdf:seq", then "seq", and selects
    // rdf:Seq. A type other than bag or seq, an empty one included, gives rdf:Alt.
    std::string kind = arrType.utf8();
    for (char &c : kind)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (kind.rfind("rdf:", 0) == 0)
        kind.erase(0, 4);
    const char *container = kind == "bag" ? "rdf:Bag" : kind == "seq" ? "rdf:Seq" : "rdf:Alt";
    std::unique_ptr<Xml> description = descriptionFor(*tree, prefixOf(propName));
    if (!description)
        return false;
    // The old element goes first, so the call replaces an array and does not extend it. The name
    // check and the description lookup come before this, and their failure leaves the old array in
    // place.
    description->RemoveChild(propName);
    std::unique_ptr<Xml> element = description->NewChild(propName, "");
    std::unique_ptr<Xml> items = element ? element->NewChild(container, "") : nullptr;
    if (!items)
        return false;
    for (int32_t i = 0; i < values->get_Count(); ++i)
        items->NewChild2("rdf:li", valueToContent(values->GetString(i)));
    return true;
}

bool Xmp::RemoveArray(Xml *tree, const String &propName) {
    return RemoveSimple(tree, propName);
}

String Xmp::GetStructValue(Xml *tree, const String &structName, const String &propName) {
    if (!tree)
        return String();
    std::unique_ptr<Xml> description = findDescrip(*tree, prefixOf(structName));
    std::unique_ptr<Xml> structure =
        description ? description->GetChildWithTag(structName) : nullptr;
    if (!structure)
        return String();
    std::unique_ptr<Xml> field = fieldHolder(*structure)->GetChildWithTag(propName);
    if (!field)
        return String();
    return contentToValue(field->get_Content());
}

std::unique_ptr<StringArray> Xmp::GetStructPropNames(Xml *tree, const String &structName) {
    if (!tree)
        return nullptr;
    std::unique_ptr<Xml> description = findDescrip(*tree, prefixOf(structName));
    std::unique_ptr<Xml> structure =
        description ? description->GetChildWithTag(structName) : nullptr;
    if (!structure)
        return nullptr;
    // Null means the structure was not found; a structure without fields gives an empty list. The
    // names keep their prefixes and can be passed to GetStructValue.
    std::unique_ptr<Xml> holder = fieldHolder(*structure);
    auto names = std::make_unique<StringArray>();
    for (int32_t i = 0; i < holder->get_NumChildren(); ++i)
        names->Append(holder->GetChildTagByIndex(i));
    return names;
}

bool Xmp::AddStructProp(Xml *tree, const String &structName, const String &propName,
                        const String &propVal) {
    if (!tree || !isPropertyName(structName) || !isPropertyName(propName))
        return false;
    const std::string structPrefix = prefixOf(structName);
    const std::string fieldPrefix = prefixOf(propName);
    std::unique_ptr<Xml> description = findDescrip(*tree, structPrefix);
    // A field of another namespace needs that namespace declared: the description declares it
    // when nothing around the fields does (refused, the tree unchanged, when it has none).
    vantrel::XString fieldUri;
    bool declareField = false;
    // A field with the structure's own prefix needs no check: findDescrip found the description by
    // that very declaration, or addDescrip writes it.
    if (fieldPrefix != structPrefix &&
        !(description && prefixDeclared(*description, fieldPrefix))) {
        vantrel::XString p = VtMarshal::ToX(String(fieldPrefix));
        if (!m_xmp->GetNamespaceURIX(p, fieldUri) || fieldUri.getSizeUtf8() == 0)
            return false;
        declareField = true;
    }
    // Comes after the field's namespace lookup on purpose, so that a refused field does not leave
    // a new, empty description in the tree.
    if (!description)
        description = addDescrip(*tree, String(structPrefix));
    if (!description)
        return false;
    std::unique_ptr<Xml> structure = description->GetChildWithTag(structName);
    if (declareField) {
        // An existing structure or its inner rdf:Description may declare the prefix itself, which
        // the check on the description could not see. Only if it does not is the declaration added
        // to the description, for example "xmlns:b" for field "b:f" in structure "a:s".
        std::unique_ptr<Xml> holder = structure ? fieldHolder(*structure) : nullptr;
        if (!holder || !prefixDeclared(*holder, fieldPrefix))
            description->AddAttribute(String("xmlns:" + fieldPrefix),
                                      valueToAttr(VtMarshal::XToString(&fieldUri)));
    }
    const String content = valueToContent(propVal);
    if (structure) {
        // Writes where the existing fields are, whatever m_structInnerDescrip says, so one
        // structure does not mix both forms.
        fieldHolder(*structure)->UpdateChildContent(propName, content);
        return true;
    }
    structure = description->NewChild(structName, "");
    if (!structure)
        return false;
    if (m_structInnerDescrip) {
        std::unique_ptr<Xml> inner = structure->NewChild("rdf:Description", "");
        if (!inner)
            return false;
        inner->NewChild2(propName, content);
    } else {
        // Fields placed directly below a property element need this attribute in RDF/XML; without
        // it a reader would take the field element for a node and not for a property.
        structure->AddAttribute("rdf:parseType", "Resource");
        structure->NewChild2(propName, content);
    }
    return true;
}

bool Xmp::RemoveStruct(Xml *tree, const String &structName) {
    return RemoveSimple(tree, structName);
}

bool Xmp::RemoveStructProp(Xml *tree, const String &structName, const String &propName) {
    if (!tree)
        return true;
    std::unique_ptr<Xml> description = findDescrip(*tree, prefixOf(structName));
    std::unique_ptr<Xml> structure =
        description ? description->GetChildWithTag(structName) : nullptr;
    // Removes the field alone. Unlike RemoveSimple, it keeps a structure or description that has
    // become empty.
    if (structure)
        fieldHolder(*structure)->RemoveChild(propName);
    return true;
}

// Reports what m_xmp has recorded. Calls refused in this class, such as those with a null tree or
// a name without a prefix, return before they reach m_xmp and so add nothing to it.
String Xmp::get_LastErrorText() {
    return lastErrorText(*m_xmp);
}

String Xmp::get_LastErrorXml() {
    return lastErrorXml(*m_xmp);
}

String Xmp::get_LastErrorHtml() {
    return lastErrorHtml(*m_xmp);
}

bool Xmp::SaveLastError(const String &path) {
    return saveLastError(*m_xmp, path);
}

// Releases nothing: cached trees stay until the object is destroyed or another call clears them.
void Xmp::Dispose() {}

} // namespace Vantrel
