#pragma once
#include "mime/email/Email2.h"

#include <vector>

namespace vantrel {

// Visits the node and its descendants in document order (a node before its sub-parts, sub-parts
// in order) with an explicit stack, so that trees of any depth are walked without recursion.
// Null sub-part slots are skipped. The visitor may change a node's own content, not the
// sub-part lists of nodes still to be visited.
template <class Node, class Visit> void forEachEmailNode(Node *top, Visit visit) {
    if (!top)
        return;
    std::vector<Node *> stack{top};
    while (!stack.empty()) {
        Node *node = stack.back();
        stack.pop_back();
        visit(*node);
        for (int i = node->getNumParts() - 1; i >= 0; --i)
            if (Node *child = node->getPart(i))
                stack.push_back(child);
    }
}

} // namespace vantrel
