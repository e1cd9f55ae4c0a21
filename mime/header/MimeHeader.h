#pragma once
#include "foundation/containers/ExtPtrArray.h"

#include <cstdint>

namespace vantrel {

class Charset;
class LogBase;
class MimeField;
class StringBuffer;

// An ordered list of header fields with look-up by name, ASCII case ignored; several fields may
// share a name, and "first" means first in document order. The header owns its fields. Values
// are held decoded and unfolded in UTF-8 and encoded again when the header is written.
class MimeHeader {
public:
    MimeHeader();
    virtual ~MimeHeader();
    MimeHeader(const MimeHeader &) = delete;
    MimeHeader &operator=(const MimeHeader &) = delete;

    // Deletes every field; the header code page becomes 0.
    void clear();
    // The same, but keeps the field objects (up to 64) for the next loadMimeHeaderText to fill
    // again instead of allocating new ones, as for a header read once per HTTP response. The
    // load deletes what it does not reuse.
    void clearKeepingFields();
    int getNumFields() const { return m_fields.getSize(); }
    // The code page the 8-bit text of the last loaded block was read in (0 = none).
    uint32_t getHeaderCodePage() const { return m_headerCodePage; }
    // The field itself, still owned by the header, or null.
    MimeField *getFieldAt(int index) const;
    // Append the name or value of the field at the index; false outside the range.
    bool getNameAt(int index, StringBuffer &out) const;
    bool getValueAt(int index, StringBuffer &out) const;
    // The same converted from UTF-8 to the process's ANSI code page.
    bool getNameAtAnsi(int index, StringBuffer &out) const;
    bool getValueAtAnsi(int index, StringBuffer &out) const;

    bool hasField(const char *name) const;
    // The first field of that name, or null.
    MimeField *findField(const char *name) const;
    // Appends the value of the first field of that name; false (out unchanged) without one.
    bool getField(const char *name, StringBuffer &out) const;
    // Writes the first field of that name (MimeField::emitPlainOrEncoded); false without one.
    bool emitField(const char *name, StringBuffer &out, const Charset &charset) const;
    // `out` = the value of the first `attribute=value` parameter of the field whose name equals
    // the attribute ignoring case, one pair of surrounding quotes removed; false when there is
    // none.
    bool getFieldAttribute(const char *fieldName, const char *attribute, StringBuffer &out) const;

    // Appends a field made by MimeField::setNameValue; nothing for a null or blank value or a
    // name that MimeField::isValidName refuses. Returns whether a field was added.
    bool addField(const char *name, const char *value);
    // Removes every field of the name, then adds the new one at the end (a blank value only
    // removes). A name that MimeField::isValidName refuses changes nothing.
    void replaceField(const char *name, const char *value);
    void removeField(const char *name);
    // Appends the field and takes ownership; null is ignored.
    void appendField(MimeField *field);
    // replaceField with the field's name and value; the field stays the caller's.
    void replaceWithField(const MimeField &field);
    // Clones of the other's fields replace these; the header code page becomes 0.
    void copyFrom(const MimeHeader &other);
    // Appends clones of the other's fields whose names this header lacks at the moment of the
    // check, except the content fields, Received and Message-ID.
    void addMissingFieldsFrom(const MimeHeader &other);
    // replaceField with each of the other's fields in order.
    void replaceFieldsFrom(const MimeHeader &other);
    // Joins the values of all fields of the name with "," into the first one; deletes the rest.
    void mergeFields(const char *name);
    // Keeps only Content-Type, Content-Disposition and Content-Transfer-Encoding.
    void removeAllButContentFields();
    void removeEmptyFields();
    // Appends a new Cookie (owned by `out`) for every Set-Cookie and Set-Cookie2 field. A cookie
    // without a domain takes the default domain, or is dropped when none is given.
    void getSetCookies(ExtPtrArray &out, const char *defaultDomain) const;

    // Replaces the fields by those of a raw header block, which ends at its first empty line
    // (CR LF, LF or mixed line ends). Folded lines are joined, encoded words decoded and 8-bit
    // text converted to UTF-8 from the code page detected for the block. An mbox "From " line
    // is skipped; of several Content-Type fields only the last stays. At most 100000 lines are
    // read.
    void loadMimeHeaderText(const char *text);
    // Appends the header text: one line per field (folded and encoded), lines joined by CR LF,
    // no line break at the end. Fields whose names begin with `skipPrefix` (ASCII case ignored)
    // are left out. Without a code page in `charset`, the header code page is used.
    void getMimeHeaderText(StringBuffer &out, const char *skipPrefix, const Charset &charset) const;
    // The same, leaving out the fields of a second prefix too (null: none).
    void getMimeHeaderText(StringBuffer &out, const char *skipPrefix, const char *skipPrefix2,
                           const Charset &charset) const;
    // The same with every field on one line.
    void getUnfoldedHeaderText(StringBuffer &out, const char *skipPrefix,
                               const Charset &charset) const;
    // 60 bytes per field.
    int estimateSize() const;
    int getTextSize() const;
    // Logs every field as a name/value entry between "MIME Header:" and "END MIME Header:";
    // the values of Authorization, Proxy-Authorization, Cookie and Set-Cookie are masked.
    void logHeader(LogBase &log) const;

private:
    void writeHeader(StringBuffer &out, const char *skipPrefix, const char *skipPrefix2,
                     const Charset &charset, bool unfolded) const;
    // Parses one joined field line and files it; `sevenBit` when the line is known to be 7-bit.
    void addParsedLine(StringBuffer &line, bool sevenBit);
    // loadMimeHeaderText on a header without fields.
    void loadFields(const char *text);
    // A kept field object emptied, else a new one.
    MimeField *newField();

    uint32_t m_headerCodePage = 0;
    // Owned MimeField. Grown in steps of 200, so that a block of many lines loads in linear time.
    ExtPtrArray m_fields{20, 200};
    // Field objects kept by clearKeepingFields; they are not fields of the header.
    ExtPtrArray m_spares;
};

} // namespace vantrel
