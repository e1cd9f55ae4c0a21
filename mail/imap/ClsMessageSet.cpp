/*
 * Keeps an ordered list of message numbers with one flag that says whether they are UIDs, and
 * writes them as comma-separated text. InsertId leaves out a number already present, while setIds
 * copies its input as it is, duplicates included.
 */
#include "include/mail/ClsMessageSet.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"

#include <algorithm>

namespace vantrel {

ClsMessageSet::~ClsMessageSet() = default;

int ClsMessageSet::GetCount() const {
    return m_ids.getSize();
}

int ClsMessageSet::GetId(int index) const {
    return m_ids.elementAt(index);
}

bool ClsMessageSet::ContainsId(int id) const {
    return m_ids.indexOf(id) >= 0;
}

void ClsMessageSet::InsertId(int id) {
    if (!ContainsId(id))
        m_ids.append(id);
}

void ClsMessageSet::RemoveId(int id) {
    m_ids.removeValue(id);
}

void ClsMessageSet::ToStringX(XString &out) const {
    StringBuffer text;
    toCommaList(text);
    out.setFromUtf8(text.getString());
}

void ClsMessageSet::toCommaList(StringBuffer &out) const {
    for (int i = 0; i < m_ids.getSize(); ++i) {
        if (i > 0)
            out.appendChar(',');
        out.appendInt(m_ids.elementAt(i));
    }
}

// Splits the list into strings of at most `n` numbers: 1 to 5 with n = 2 gives "1,2", "3,4" and
// "5". The strings are new objects left to the owner of `out`. With n of zero or less the counter
// never matches, so everything lands in one string.
void ClsMessageSet::toCommaListChunks(int n, ExtPtrArray &out) const {
    auto *text = new StringBuffer();
    int counter = 0;
    for (int i = 0; i < m_ids.getSize(); ++i) {
        if (counter != 0)
            text->appendChar(',');
        text->appendInt(m_ids.elementAt(i));
        if (++counter == n) {
            out.append(text);
            text = new StringBuffer();
            counter = 0;
        }
    }
    // Empty when the last chunk was just full or there were no numbers at all.
    if (text->getSize() > 0)
        out.append(text);
    else
        delete text;
}

void ClsMessageSet::setIds(const ExtIntArray &ids, bool hasUids) {
    m_ids.clear();
    for (int i = 0; i < ids.getSize(); ++i)
        m_ids.append(ids.elementAt(i));
    m_hasUids = hasUids;
}

ClsMessageSet *ClsMessageSet::sliceCopy(int first, int count) const {
    auto *slice = new ClsMessageSet();
    slice->m_hasUids = m_hasUids;
    if (first < 0 || first >= m_ids.getSize() || count <= 0)
        return slice;
    // Added in 64 bits, so that a huge `count` meaning "the rest" cannot overflow.
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(first) + count, m_ids.getSize());
    for (int64_t i = first; i < end; ++i)
        slice->m_ids.append(m_ids.elementAt(static_cast<int>(i)));
    return slice;
}

} // namespace vantrel
