/*
 * Passes id-set calls straight to a native ClsMessageSet and converts only the text form, so range
 * checks and the handling of duplicate or absent ids are left to that class.
 */
#include <Vantrel/MessageSet.h>

#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/mail/ClsMessageSet.h"

namespace Vantrel {

MessageSet::MessageSet() : m_set(new vantrel::ClsMessageSet()) {}

MessageSet::MessageSet(vantrel::ClsMessageSet *native) : m_set(native) {}

MessageSet::~MessageSet() = default;

int32_t MessageSet::get_Count() {
    return m_set->GetCount();
}

bool MessageSet::get_HasUids() {
    return m_set->HasUids();
}

void MessageSet::put_HasUids(bool value) {
    m_set->put_HasUids(value);
}

bool MessageSet::ContainsId(int32_t id) {
    return m_set->ContainsId(id);
}

void MessageSet::InsertId(int32_t id) {
    m_set->InsertId(id);
}

void MessageSet::RemoveId(int32_t id) {
    m_set->RemoveId(id);
}

int32_t MessageSet::GetId(int32_t index) {
    // The index goes through unchecked; a caller can bound it with get_Count.
    return m_set->GetId(index);
}

String MessageSet::ToString() {
    vantrel::XString out;
    m_set->ToStringX(out);
    return VtMarshal::XToString(&out);
}

// Does nothing, so the set stays usable after the call.
void MessageSet::Dispose() {}

} // namespace Vantrel
