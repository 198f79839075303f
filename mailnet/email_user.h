// CEmailUSER: a typed address list (as written into a To or Cc box) turned into CUser records and
// written back as one text. Unlike CEmailDATA's recipient parsing it trims white space, turns quotes
// in names into blanks and reports errors.
//
// Results: 0 success; -200 bad argument or an item that does not parse; -201 memory exhausted (users
// added before stay). Nothing throws.
#pragma once

#include <vector>

#include "mailnet/quillet_export.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CUser {
public:
    CUser() = default;
    CUser(const CString& name, const CString& address) : name(name), address(address) {}

    CString name;     // trimmed, quotes replaced by blanks; may be empty
    CString address;  // trimmed, without angle brackets
};

class QUILLET_API CEmailUSER {
public:
    CEmailUSER() = default;
    ~CEmailUSER() = default;

    void Initialize();
    // Splits `list` at runs of ',' and ';' (quotes do not protect them) and appends one user per
    // item. -200 for an empty list or at the first item that does not parse.
    int AddEmailUSER(CString list);
    int GetUserNumber(int* count);
    int GetEmailUSER(int index, CString* name, CString* address);
    // "name <address>" or the bare address per user, joined by ';'; users without address are left out.
    int GetEmailUserList(CString* list);

private:
    int DecodeOneEmailUser(CString item, CString& name, CString& address);

    std::vector<CUser> users_;
};
