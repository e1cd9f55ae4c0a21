#pragma once
#include "foundation/containers/ExtPtrArray.h"

#include <cstdint>

namespace vantrel {

class MailOnServer;

// The messages a POP3 connection knows of in its session, as owned MailOnServer records. The
// connection marks the messages it deleted here (the record's flag), so that a number is not
// deleted twice in one session; RSET clears the marks.
class MailBox {
public:
    MailBox();
    virtual ~MailBox();
    MailBox(const MailBox &) = delete;
    MailBox &operator=(const MailBox &) = delete;

    int getCount() const { return m_records.getSize(); }
    // The record at the position, null outside 0..getCount()-1.
    MailOnServer *recordAt(int index) const;
    // The message number of the record at the position; -1 when there is none.
    int32_t numberAt(int index) const;
    // The first record of the number, or null.
    MailOnServer *findByNumber(int32_t number) const;
    // Deletes every record of the number, then appends a new one.
    MailOnServer *addRecord(int32_t number, int64_t size, const char *uidl);
    // Clears the flag of every record.
    void clearFlags();
    void deleteAll();

private:
    ExtPtrArray m_records;
};

} // namespace vantrel
