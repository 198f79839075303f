// CAccessFOLD: whether a path exists and is a folder or a file; creating a folder with its missing
// parents; emptying or removing a folder tree.
//
// Paths are Linux paths ('/' separates the parts). Results are 1 (yes, success) or 0 (no, failure).
// Paths of kMaxPath characters or more are refused (0). Removal works relative to open folders and
// never follows a symbolic link: a link inside the tree is removed as a link, whatever it points to,
// and a link given as the tree itself is not a folder. Every entry except "." and ".." is removed,
// names beginning with '.' included.
#pragma once

#include "mailnet/quillet_export.h"
#include "platform/mfc/coblist.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CAccessFOLD : public CObject {
public:
    // Size of the path buffers: a path holds at most kMaxPath - 1 characters.
    static constexpr int kMaxPath = 1024;

    CAccessFOLD() = default;
    ~CAccessFOLD() override = default;

    // The path names anything (a dangling symbolic link included).
    int ExistAlready(CString path);
    // The path is a folder / something other than a folder (symbolic links followed).
    int IsFOLDER(CString path);
    int IsFILE(CString path);
    // Creates the folder and every missing folder above it. 0 when the path already exists, has no
    // existing ancestor, or a creation fails (folders made so far stay).
    int CreateFOLDER(CString path);
    // Removes everything inside the folder / and the folder itself. 1 without doing anything when the
    // path is not a folder; 0 at the first entry that cannot be removed.
    int CleanFOLDER(CString path);
    int DestroyFOLDER(CString path);

protected:
    // Nearest existing path above `path` into `parent` (kMaxPath bytes): "/a/b/c" tries "/a/b", "/a",
    // then "/". 0 when none exists or the path is too long.
    int GetExistParent(char* path, char* parent);
    int RemoveFolderTREE(CString path, int removeSelf);
};
