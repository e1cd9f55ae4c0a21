#pragma once
#include "foundation/text/StringBuffer.h"
#include "mime/address/Rfc822ParseHelp.h"

namespace vantrel {

class ExtPtrArray;

// One e-mail address (RFC 822 / RFC 5322 mailbox): the bare address, an optional display name
// and the text it came from. Parsing is lenient: the address is found around the last at sign,
// the display name in what stands before it.
//
// VantrelObject is the first base, so that the address lives at the start of the object and
// pointer arrays (which hold untyped pointers and delete through VantrelObject) can own it.
class Rfc822Address : public VantrelObject, public Rfc822ParseHelp {
public:
    // Empty and not valid.
    Rfc822Address();
    // Always valid. The address is the text inside its angle brackets, blanks removed; the full
    // text is "\"name\" <address>" (the address as given), or the address alone without a name.
    // An 8-bit name is kept as it is.
    Rfc822Address(const char *name, const char *address);
    // Parses one address. A comment after the address is dropped; one before it becomes part of
    // the display name. An 8-bit display name is held as one UTF-8 encoded word.
    explicit Rfc822Address(const StringBuffer &text);
    ~Rfc822Address() override;
    Rfc822Address(const Rfc822Address &) = delete;
    Rfc822Address &operator=(const Rfc822Address &) = delete;

    // A new parsed address, or null for a null or broken buffer and for text without a valid
    // address.
    static Rfc822Address *createFromString(const StringBuffer *text);
    // Appends the addresses of a comma-separated list (unfolded first; quoted commas do not
    // split) to `out`, which owns them. With `dropDuplicates`, an address whose bare address
    // equals one in `out` ignoring ASCII case is dropped. Returns the number of valid addresses
    // found, dropped ones included; 0 for null.
    static int parseAddressList(const char *text, ExtPtrArray &out, bool dropDuplicates);

    bool isValid() const { return m_valid; }
    const char *getAddressPtr() const { return m_address.getString(); }
    const char *getNamePtr() const { return m_name.getString(); }
    void appendAddress(StringBuffer &out) const;
    // The name as stored (an 8-bit name as an encoded word).
    void appendName(StringBuffer &out) const;
    // The name with its encoded words decoded to UTF-8.
    void appendNameDecoded(StringBuffer &out) const;
    // "\"name\" <address>", or the address alone when there is no name.
    void appendFormatted(StringBuffer &out) const;
    void appendFormattedDecoded(StringBuffer &out) const;
    // The appendFormatted form in a new buffer that the caller deletes.
    StringBuffer *newFormatted() const;
    bool hasNoName() const { return m_name.getSize() == 0; }
    void setName(const char *name);
    // The text inside its angle brackets (each removed only when present), blanks removed.
    void setAddress(const char *address);
    // Replaces every occurrence in the address, the name and the full text; true when anything
    // was replaced.
    bool replaceInAll(const char *from, const char *to);
    void copyFrom(const Rfc822Address &other);
    Rfc822Address *clone() const;
    // Appends the "address" element with its "addr" and "name" children, LF line ends.
    void toXml(StringBuffer &out) const;
    // Rewrites the name as one encoded word in the named charset; nothing for an unknown charset.
    void encodeNameInCharset(const char *charsetName);
    StringBuffer &getFullTextSb() { return m_fullText; }
    StringBuffer &getAddressSb() { return m_address; }

private:
    void parse(const StringBuffer &text);
    static void extractAddress(const char *text, StringBuffer &out);

    bool m_valid = false;
    StringBuffer m_fullText;
    StringBuffer m_name;
    StringBuffer m_address;
};

} // namespace vantrel
