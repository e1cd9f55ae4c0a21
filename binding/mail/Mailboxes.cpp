/*
 * Answers questions about a native mailbox list by position, where each lookup fetches the entry
 * and tests it for null before use, so a position without an entry gives nullptr as the name or
 * false.
 */
#include <Vantrel/Mailboxes.h>

#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/mail/ClsMailbox.h"
#include "include/mail/ClsMailboxes.h"

namespace Vantrel {

Mailboxes::Mailboxes() : m_boxes(new vantrel::ClsMailboxes()) {}

Mailboxes::Mailboxes(vantrel::ClsMailboxes *native) : m_boxes(native) {}

Mailboxes::~Mailboxes() = default;

int32_t Mailboxes::get_Count() {
    return m_boxes->getCount();
}

String Mailboxes::GetName(int32_t index) {
    vantrel::ClsMailbox *box = m_boxes->getMailbox(index);
    if (!box)
        return nullptr;
    vantrel::XString name;
    box->getNameX(name);
    return VtMarshal::XToString(&name);
}

bool Mailboxes::IsMarked(int32_t index) {
    vantrel::ClsMailbox *box = m_boxes->getMailbox(index);
    // False has two causes here: there is no entry at index, or the entry is not marked.
    return box && box->isMarked();
}

bool Mailboxes::IsSelectable(int32_t index) {
    vantrel::ClsMailbox *box = m_boxes->getMailbox(index);
    return box && box->isSelectable();
}

bool Mailboxes::HasInferiors(int32_t index) {
    vantrel::ClsMailbox *box = m_boxes->getMailbox(index);
    return box && box->hasInferiors();
}

void Mailboxes::Dispose() {}

} // namespace Vantrel
