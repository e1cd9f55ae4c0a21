#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

class LogBase;

// An ordered list of e-mail addresses: a distribution-list file (one address per line) or the
// recipients that servers refused. It owns its address texts.
class DistributionList : public VantrelObject {
public:
    DistributionList();
    ~DistributionList() override;
    DistributionList(const DistributionList &) = delete;
    DistributionList &operator=(const DistributionList &) = delete;

    // Replaces the list by the lines of the file (bytes as stored, LF or CR LF line ends):
    // each trimmed line that holds an at sign, duplicates kept. Returns the number loaded; -1
    // for a null path (list unchanged) or an unreadable file (list empty).
    int loadFromFile(const char *pathUtf8, LogBase &log);
    // Appends the trimmed address unless one equal to it ignoring case is present (true, nothing
    // added); false for text without an at sign.
    bool addAddress(const char *address);
    // Some address equals this one ignoring ASCII case.
    bool contains(const char *address) const;
    void clear();
    int getCount() const { return m_addresses.getSize(); }
    // The address at the index, still owned by the list; null out of range.
    const char *getAddress(int index) const;
    const StringBuffer &getPath() const { return m_path; }

private:
    StringBuffer m_path;
    ExtPtrArray m_addresses;
};

} // namespace vantrel
