/*
 * Implements CObList as a doubly linked list of CObject pointers, where a POSITION is a node's
 * address cast to the opaque pointer type. Link is the single insertion path: it allocates a node,
 * splices it between two neighbours, and uses head_ or tail_ in place of a missing neighbour.
 * RemoveAt is the matching unlink. The list owns its nodes but never the objects, so RemoveAll and
 * the destructor delete nodes only.
 */
#include "platform/mfc/coblist.h"

#include <utility>

struct CObList::Node {
    Node* prev;
    Node* next;
    CObject* object;
};

CObList::~CObList() {
    RemoveAll();
}

// The move takes over the node chain and leaves the source as an empty, usable list.
CObList::CObList(CObList&& other) noexcept
    : head_(std::exchange(other.head_, nullptr)),
      tail_(std::exchange(other.tail_, nullptr)),
      count_(std::exchange(other.count_, 0)) {}

CObList& CObList::operator=(CObList&& other) noexcept {
    if (this != &other) {
        // The target's own nodes are freed first; the objects they point to are left alone.
        RemoveAll();
        head_ = std::exchange(other.head_, nullptr);
        tail_ = std::exchange(other.tail_, nullptr);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

CObList::Node* CObList::ToNode(POSITION position) {
    return reinterpret_cast<Node*>(position);
}

POSITION CObList::ToPosition(Node* node) {
    return reinterpret_cast<POSITION>(node);
}

CObList::Node* CObList::Link(Node* before, Node* after, CObject* object) {
    // The neighbours are only rewritten. Passing (nullptr, head_) makes the node the new head, and
    // (nullptr, nullptr) on an empty list points both head_ and tail_ at it.
    Node* node = new Node{before, after, object};
    (before ? before->next : head_) = node;
    (after ? after->prev : tail_) = node;
    ++count_;
    return node;
}

CObject* CObList::GetHead() const {
    return head_ ? head_->object : nullptr;
}

CObject* CObList::GetTail() const {
    return tail_ ? tail_->object : nullptr;
}

POSITION CObList::AddHead(CObject* object) {
    return ToPosition(Link(nullptr, head_, object));
}

POSITION CObList::AddTail(CObject* object) {
    return ToPosition(Link(tail_, nullptr, object));
}

void CObList::AddTail(const CObList& other) {
    // Counting first keeps a self-append finite.
    Node* node = other.head_;
    // In the test's one-element self-append, left starts at 1, so the node added during the loop
    // is never visited.
    for (int left = other.count_; left > 0 && node != nullptr; --left, node = node->next) {
        AddTail(node->object);
    }
}

CObject* CObList::RemoveHead() {
    if (head_ == nullptr) {
        return nullptr;
    }
    CObject* object = head_->object;
    RemoveAt(ToPosition(head_));
    return object;
}

CObject* CObList::RemoveTail() {
    if (tail_ == nullptr) {
        return nullptr;
    }
    CObject* object = tail_->object;
    RemoveAt(ToPosition(tail_));
    return object;
}

void CObList::RemoveAll() {
    while (head_ != nullptr) {
        // std::exchange advances head_ before the old head is deleted, so the next pointer is read
        // from a live node.
        delete std::exchange(head_, head_->next);
    }
    tail_ = nullptr;
    count_ = 0;
}

POSITION CObList::GetHeadPosition() const {
    return ToPosition(head_);
}

POSITION CObList::GetTailPosition() const {
    return ToPosition(tail_);
}

CObject* CObList::GetNext(POSITION& position) const {
    // A null position, as left by the last GetNext, returns nullptr and stays null.
    Node* node = ToNode(position);
    if (node == nullptr) {
        return nullptr;
    }
    position = ToPosition(node->next);
    return node->object;
}

CObject* CObList::GetPrev(POSITION& position) const {
    Node* node = ToNode(position);
    if (node == nullptr) {
        return nullptr;
    }
    position = ToPosition(node->prev);
    return node->object;
}

CObject* CObList::GetAt(POSITION position) const {
    Node* node = ToNode(position);
    return node ? node->object : nullptr;
}

void CObList::SetAt(POSITION position, CObject* object) {
    if (Node* node = ToNode(position)) {
        node->object = object;
    }
}

void CObList::RemoveAt(POSITION position) {
    Node* node = ToNode(position);
    if (node == nullptr) {
        return;
    }
    (node->prev ? node->prev->next : head_) = node->next;
    (node->next ? node->next->prev : tail_) = node->prev;
    // Neighbours, or head_ and tail_ at the ends, are relinked above; any POSITION naming this
    // node is no longer valid.
    delete node;
    --count_;
}

POSITION CObList::InsertBefore(POSITION position, CObject* object) {
    Node* node = ToNode(position);
    if (node == nullptr) {
        return AddHead(object);
    }
    return ToPosition(Link(node->prev, node, object));
}

POSITION CObList::InsertAfter(POSITION position, CObject* object) {
    Node* node = ToNode(position);
    if (node == nullptr) {
        return AddTail(object);
    }
    return ToPosition(Link(node, node->next, object));
}

POSITION CObList::Find(const CObject* object, POSITION startAfter) const {
    // A non-null startAfter must name a node of this list; the search starts at its successor, so
    // the start element itself is never matched.
    Node* node = startAfter ? ToNode(startAfter)->next : head_;
    for (; node != nullptr; node = node->next) {
        if (node->object == object) {
            return ToPosition(node);
        }
    }
    return nullptr;
}

POSITION CObList::FindIndex(int index) const {
    if (index < 0 || index >= count_) {
        return nullptr;
    }
    Node* node = head_;
    // FindIndex(2) on the list 1, 3, 4 follows two next pointers, ending at 4.
    while (index-- > 0) {
        node = node->next;
    }
    return ToPosition(node);
}
