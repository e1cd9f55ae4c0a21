#pragma once

namespace vantrel {

// One element of a Queue; it does not own its value.
class QueuedObject {
public:
    explicit QueuedObject(void *value) : m_value(value) {}
    virtual ~QueuedObject() = default;

    void *getValue() const { return m_value; }
    void setValue(void *v) { m_value = v; }
    QueuedObject *getNext() const { return m_next; }
    void setNext(QueuedObject *n) { m_next = n; }

private:
    void *m_value;
    QueuedObject *m_next = nullptr;
};

// First-in-first-out list of untyped values; the values are never deleted by the queue.
class Queue {
public:
    Queue() = default;
    // Deletes the remaining elements, not their values.
    virtual ~Queue();
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;

    void push(void *value);
    bool hasObjects() const { return m_head != nullptr; }
    // The head value, or null when empty.
    void *pop();
    void dropHead();

private:
    QueuedObject *m_head = nullptr;
    QueuedObject *m_tail = nullptr;
};

} // namespace vantrel
