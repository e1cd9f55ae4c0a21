/*
 * Keeps a doubly linked chain of heap-allocated items, with head, tail and count updated together.
 * The list owns its items: whatever is linked in is deleted by a removal or by the destructor,
 * unless moveTo hands it to another list. Public methods that change links first check the busy
 * counter, which a walker raises with beginBusy and lowers with endBusy, and abort the process
 * while it is above zero. Lookups skip that check.
 */
#include "foundation/containers/VT_List.h"

#include "foundation/core/Memory.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel {

namespace {
// A walker holds the list busy: changing its links now would break the walk.
[[noreturn]] void fatalChangedWhileBusy() {
    std::fprintf(stderr, "VT_List changed while busy\n");
    std::fflush(stderr);
    std::abort();
}
} // namespace

VT_List::~VT_List() {
    deleteAllItems();
}

void VT_List::assertNotBusy() const {
    if (m_busy != 0)
        fatalChangedWhileBusy();
}

// Stops at zero: m_busy is unsigned, so an unmatched call would otherwise wrap it to 4294967295
// and make the next change abort.
void VT_List::endBusy() {
    if (m_busy > 0)
        --m_busy;
}

uintptr_t VT_List::getHeadValue() const {
    return m_head ? m_head->getValue() : 0;
}

uintptr_t VT_List::getTailValue() const {
    return m_tail ? m_tail->getValue() : 0;
}

VT_ListItem *VT_List::addHead(uintptr_t value) {
    assertNotBusy();
    VT_ListItem *item = new VT_ListItem(value);
    addHeadItem(item);
    return item;
}

VT_ListItem *VT_List::addTail(uintptr_t value) {
    assertNotBusy();
    VT_ListItem *item = new VT_ListItem(value);
    addTailItem(item);
    return item;
}

// The list takes ownership, and the item's old links are overwritten, so it must not be in a list
// already.
void VT_List::addHeadItem(VT_ListItem *item) {
    assertNotBusy();
    if (!item)
        return;
    item->setPrev(nullptr);
    item->setNext(m_head);
    if (m_head)
        m_head->setPrev(item);
    else
        m_tail = item;
    m_head = item;
    ++m_count;
}

void VT_List::addTailItem(VT_ListItem *item) {
    assertNotBusy();
    if (!item)
        return;
    item->setNext(nullptr);
    item->setPrev(m_tail);
    if (m_tail)
        m_tail->setNext(item);
    else
        m_head = item;
    m_tail = item;
    ++m_count;
}

void VT_List::insertAfter(VT_ListItem *newItem, VT_ListItem *existingItem) {
    assertNotBusy();
    if (!newItem || !existingItem)
        return;
    // Read first, because setNext below overwrites the only forward link to the rest of the chain.
    VT_ListItem *next = existingItem->getNext();
    newItem->setPrev(existingItem);
    newItem->setNext(next);
    existingItem->setNext(newItem);
    if (next)
        next->setPrev(newItem);
    else
        m_tail = newItem;
    ++m_count;
}

VT_ListItem *VT_List::insertValueAfter(uintptr_t value, VT_ListItem *existingItem) {
    assertNotBusy();
    // Checked before allocating: insertAfter ignores a null position, and the new item would then
    // leak.
    if (!existingItem)
        return nullptr;
    VT_ListItem *item = new VT_ListItem(value);
    insertAfter(item, existingItem);
    return item;
}

// Takes the item out of the chain and clears its links; the item itself stays.
void VT_List::unlink(VT_ListItem *item) {
    VT_ListItem *prev = item->getPrev();
    VT_ListItem *next = item->getNext();
    // A null link marks an end, so the item must belong to this list. With values 5, 7, 9, taking
    // out 5 moves m_head to 7, clears the prev link of 7 and drops the count to 2.
    if (prev)
        prev->setNext(next);
    else
        m_head = next;
    if (next)
        next->setPrev(prev);
    else
        m_tail = prev;
    item->setPrev(nullptr);
    item->setNext(nullptr);
    --m_count;
}

uintptr_t VT_List::popHead() {
    assertNotBusy();
    if (!m_head)
        return 0;
    uintptr_t value = m_head->getValue();
    removeItem(m_head);
    return value;
}

uintptr_t VT_List::popTail() {
    assertNotBusy();
    if (!m_tail)
        return 0;
    uintptr_t value = m_tail->getValue();
    removeItem(m_tail);
    return value;
}

void VT_List::removeItem(VT_ListItem *item) {
    assertNotBusy();
    if (!item)
        return;
    unlink(item);
    delete item;
}

void VT_List::removeValue(uintptr_t value) {
    assertNotBusy();
    for (VT_ListItem *item = m_head; item; item = item->getNext()) {
        if (item->getValue() == value) {
            removeItem(item);
            // Only the first match goes; walking on would read the deleted item's next link.
            return;
        }
    }
}

uintptr_t VT_List::findValue(uintptr_t value) const {
    for (VT_ListItem *item = m_head; item; item = item->getNext()) {
        if (item->getValue() == value)
            return value;
    }
    return 0;
}

VT_ListItem *VT_List::containsItem(const VT_ListItem *item) const {
    if (!item)
        return nullptr;
    for (VT_ListItem *p = m_head; p; p = p->getNext()) {
        if (p == item)
            return p;
    }
    return nullptr;
}

// Allowed while the list is busy, since only a value changes and the links stay.
VT_ListItem *VT_List::replaceValue(uintptr_t oldValue, uintptr_t newValue) {
    for (VT_ListItem *item = m_head; item; item = item->getNext()) {
        if (item->getValue() == oldValue) {
            item->setValue(newValue);
            return item;
        }
    }
    return nullptr;
}

void VT_List::deleteAllItems() {
    assertNotBusy();
    VT_ListItem *item = m_head;
    m_head = m_tail = nullptr;
    m_count = 0;
    while (item) {
        VT_ListItem *next = item->getNext();
        delete item;
        item = next;
    }
}

void VT_List::deleteAllItemsAndValues() {
    assertNotBusy();
    VT_ListItem *item = m_head;
    m_head = m_tail = nullptr;
    m_count = 0;
    while (item) {
        VT_ListItem *next = item->getNext();
        // Each nonzero value must be a distinct vtAlloc block, because a duplicate would be freed
        // twice.
        vtFree(reinterpret_cast<void *>(item->getValue()));
        delete item;
        item = next;
    }
}

void VT_List::moveTo(VT_List &other) {
    assertNotBusy();
    // Moving onto itself would delete the very items to be moved.
    if (&other == this)
        return;
    other.deleteAllItems();
    other.m_count = m_count;
    other.m_head = m_head;
    other.m_tail = m_tail;
    m_count = 0;
    m_head = m_tail = nullptr;
}

} // namespace vantrel
