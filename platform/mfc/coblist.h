// CObject, the root class of the framework's objects, and CObList, its list of object pointers with
// POSITION iteration. The list does not own what it points to: callers delete their objects, as the
// framework's callers do. A POSITION stays valid until its element is removed.
#pragma once

#include <cstddef>

#include "platform/mfc/mfc_export.h"

class KALDERA_MFC_API CObject {
public:
    CObject() = default;
    virtual ~CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

struct MfcPosition;  // opaque: a POSITION names one element of one list
using POSITION = MfcPosition*;

class KALDERA_MFC_API CObList : public CObject {
public:
    CObList() = default;
    ~CObList() override;
    CObList(const CObList&) = delete;
    CObList& operator=(const CObList&) = delete;
    CObList(CObList&& other) noexcept;
    CObList& operator=(CObList&& other) noexcept;

    int GetCount() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }

    // Head/Tail access on an empty list gives nullptr (never undefined behaviour).
    CObject* GetHead() const;
    CObject* GetTail() const;
    POSITION AddHead(CObject* object);
    POSITION AddTail(CObject* object);
    // Appends every element of `other` (the pointers, not copies).
    void AddTail(const CObList& other);
    CObject* RemoveHead();
    CObject* RemoveTail();
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    // Returns the element at `position` and moves `position` to the next (previous) one, or nullptr.
    CObject* GetNext(POSITION& position) const;
    CObject* GetPrev(POSITION& position) const;
    CObject* GetAt(POSITION position) const;
    void SetAt(POSITION position, CObject* object);
    void RemoveAt(POSITION position);
    POSITION InsertBefore(POSITION position, CObject* object);
    POSITION InsertAfter(POSITION position, CObject* object);

    // Position of the first element equal to `object` after `startAfter` (from the head when null).
    POSITION Find(const CObject* object, POSITION startAfter = nullptr) const;
    // Position of the zero-based `index`th element, or nullptr.
    POSITION FindIndex(int index) const;

private:
    struct Node;
    static Node* ToNode(POSITION position);
    static POSITION ToPosition(Node* node);
    Node* Link(Node* before, Node* after, CObject* object);

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    int count_ = 0;
};
