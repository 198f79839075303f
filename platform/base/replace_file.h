// Replacing a file by a new one under the same name, for the service's data file Save and the
// registry tool's export. Both run in an account that may be root, on a name that a client or an
// administrator chose, possibly in a folder that other users may write to, and both write passwords,
// so:
// - symbolic links are followed only when root or this process's user owns them; on the way to the
//   folder, a link another user owns (one planted in /tmp, say) makes the save fail (EPERM); in the
//   file's place, such a link is replaced by the new file, never followed. A link of root there (the
//   program folder's link to the system's data file) leads to the place that is replaced, and stays;
// - the file is never written in place: the content goes to a new file in the same folder
//   ("<name>.save-XXXXXX"), which is synced and renamed over the name, so a save that fails or is cut
//   short leaves the previous file whole;
// - the new file is made 0600, whatever the mode of the file it replaces (the data file holds mailbox
//   passwords; a copy put in place readable by others does not stay so), and keeps that file's owner
//   and group, so that the run account, when it owns the file, still reads it; unless that file lies
//   in a sticky folder and belongs to neither this user, root nor the folder's owner (someone else
//   put it there): then the new file is this user's;
// - a save holds a lock on its new file until the rename, so the unlocked new files that a killed save
//   left behind are known as such and are removed by the next save of the same name.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace kaldera {

// Writes the new content with `write` (given the new file; false: the write failed) and puts it in
// place of `path`. 0 when done, else an errno value: EPERM for a symbolic link of another user on the
// way, EISDIR for a folder and ENOTSUP for any other name that is not a regular file (a device, a FIFO,
// a socket: left as it is), else the failing call's (for a failed `write`, what the stream reported,
// or EIO).
int ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace kaldera
