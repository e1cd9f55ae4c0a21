/*
 * Singly linked first-in-first-out list: push links at the tail, pop and dropHead unlink at the
 * head, and both ends are null when it is empty.
 */
#include "foundation/containers/Queue.h"

namespace vantrel {

Queue::~Queue() {
    while (m_head)
        dropHead();
}

void Queue::push(void *value) {
    QueuedObject *element = new QueuedObject(value);
    if (m_tail)
        m_tail->setNext(element);
    else
        m_head = element;
    m_tail = element;
}

void *Queue::pop() {
    if (!m_head)
        return nullptr;
    void *value = m_head->getValue();
    dropHead();
    return value;
}

void Queue::dropHead() {
    QueuedObject *head = m_head;
    if (!head)
        return;
    m_head = head->getNext();
    // Otherwise the next push would link onto a deleted element.
    if (!m_head)
        m_tail = nullptr;
    delete head;
}

} // namespace vantrel
