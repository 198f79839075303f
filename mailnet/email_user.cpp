/*
 * Turns typed address lists into CUser records held in users_ and writes them back as one text.
 * AddEmailUSER cuts the text into items and passes each to DecodeOneEmailUser, appending one
 * record per item. The getters read users_ by count, by index or as one joined list, and
 * Initialize empties it. Results come back as codes: 0, -200 for bad input, -201 when an
 * allocation fails.
 */
#include "mailnet/email_user.h"

#include <new>
#include <string_view>

void CEmailUSER::Initialize() {
    // Swapping with a temporary empty vector drops the old storage along with the elements.
    std::vector<CUser>().swap(users_);
}

int CEmailUSER::AddEmailUSER(CString list) {
    if (list.IsEmpty()) {
        return -200;
    }
    try {
        const std::string_view text = list.view();
        // Leading separators are skipped, so ";,;" yields no item and returns 0 with nothing
        // added.
        size_t start = text.find_first_not_of(",;");
        while (start != std::string_view::npos) {
            const size_t stop = text.find_first_of(",;", start);
            CString name, address;
            // With no further separator the item runs to the end of the text.
            const CString item(text.substr(start, stop == std::string_view::npos ? stop : stop - start));
            if (int result = DecodeOneEmailUser(item, name, address); result != 0) {
                return result;
            }
            users_.emplace_back(name, address);
            start = stop == std::string_view::npos ? stop : text.find_first_not_of(",;", stop);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -201;
    }
}

int CEmailUSER::DecodeOneEmailUser(CString item, CString& name, CString& address) {
    try {
        name.Empty();
        address.Empty();
        // Without '<' the whole trimmed item is the address and the name stays empty.
        const int open = item.Find('<');
        if (open < 0) {
            address = item;
            address.Trim();
            return 0;
        }
        name = item.Left(open);
        name.Replace('\'', ' ');
        name.Replace('"', ' ');
        name.Trim();
        const int close = item.Find('>');
        if (close < open) {  // none, or before the '<'
            return -200;
        }
        address = item.Mid(open + 1, close - open - 1);
        address.Trim();
        return 0;
    } catch (const std::bad_alloc&) {
        return -201;
    }
}

int CEmailUSER::GetUserNumber(int* count) {
    if (count == nullptr) {
        return -200;
    }
    *count = static_cast<int>(users_.size());
    return 0;
}

int CEmailUSER::GetEmailUSER(int index, CString* name, CString* address) {
    if (name == nullptr || address == nullptr || index < 0 || index >= static_cast<int>(users_.size())) {
        return -200;
    }
    try {
        *name = users_[index].name;
        *address = users_[index].address;
        return 0;
    } catch (const std::bad_alloc&) {
        return -201;
    }
}

int CEmailUSER::GetEmailUserList(CString* list) {
    if (list == nullptr) {
        return -200;
    }
    try {
        list->Empty();
        for (const CUser& user : users_) {
            // A user decoded from "<>" has an empty address and is skipped. Testing the built text
            // instead of the index keeps out a leading ';'.
            if (user.address.IsEmpty()) {
                continue;
            }
            if (!list->IsEmpty()) {
                *list += ";";
            }
            if (user.name.IsEmpty()) {
                *list += user.address;
            } else {
                *list += user.name + " <" + user.address + ">";
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -201;
    }
}
