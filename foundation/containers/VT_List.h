#pragma once
#include <cstdint>

namespace vantrel {

// One link of a VT_List. The value is an untyped pointer-sized word that the list never
// interprets.
class VT_ListItem {
public:
    explicit VT_ListItem(uintptr_t value = 0) : m_value(value) {}
    virtual ~VT_ListItem() = default;
    // Whether the other item carries the same value.
    virtual bool equals(const VT_ListItem &other) const { return m_value == other.m_value; }

    uintptr_t getValue() const { return m_value; }
    void setValue(uintptr_t v) { m_value = v; }
    VT_ListItem *getNext() const { return m_next; }
    void setNext(VT_ListItem *n) { m_next = n; }
    VT_ListItem *getPrev() const { return m_prev; }
    void setPrev(VT_ListItem *p) { m_prev = p; }

private:
    uintptr_t m_value;
    VT_ListItem *m_next = nullptr;
    VT_ListItem *m_prev = nullptr;
};

// Doubly linked list of untyped values: the bucket chain of the hash containers.
// Changing the list while its busy counter is raised is a fatal programming error.
class VT_List {
public:
    VT_List() = default;
    // Deletes the items, not the values.
    virtual ~VT_List();
    VT_List(const VT_List &) = delete;
    VT_List &operator=(const VT_List &) = delete;

    VT_ListItem *getHead() const { return m_head; }
    VT_ListItem *getTail() const { return m_tail; }
    uintptr_t getHeadValue() const;
    uintptr_t getTailValue() const;
    bool isEmpty() const { return m_count == 0; }
    int getCount() const { return m_count; }
    void beginBusy() { ++m_busy; }
    void endBusy();

    VT_ListItem *addHead(uintptr_t value);
    VT_ListItem *addTail(uintptr_t value);
    void addHeadItem(VT_ListItem *item);
    void addTailItem(VT_ListItem *item);
    void insertAfter(VT_ListItem *newItem, VT_ListItem *existingItem);
    VT_ListItem *insertValueAfter(uintptr_t value, VT_ListItem *existingItem);
    // Unlink and delete the end item; its value, or 0 when empty.
    uintptr_t popHead();
    uintptr_t popTail();
    void removeItem(VT_ListItem *item);
    void removeValue(uintptr_t value);
    // The value when an item holds it, else 0.
    uintptr_t findValue(uintptr_t value) const;
    // The item when it belongs to the list, else null.
    VT_ListItem *containsItem(const VT_ListItem *item) const;
    // The first item holding `oldValue` gets `newValue`; that item, or null.
    VT_ListItem *replaceValue(uintptr_t oldValue, uintptr_t newValue);
    void deleteAllItems();
    // Frees each value with vtFree, then its item.
    void deleteAllItemsAndValues();
    // The other list takes the items; this list becomes empty. Items the other held are
    // deleted first.
    void moveTo(VT_List &other);

private:
    void assertNotBusy() const;
    void unlink(VT_ListItem *item);

    uint32_t m_busy = 0;
    int m_count = 0;
    VT_ListItem *m_head = nullptr;
    VT_ListItem *m_tail = nullptr;
};

} // namespace vantrel
