// The target file of CClientPOP3::SaveMessage (internal to the POP3 client, in both its builds).
//
// A save that finds the same message already in the file leaves the file untouched: while the bytes
// put match the file's, nothing is written. At the first difference (or when an earlier save left
// more behind) the message goes to a new file beside the target that takes its place when the save
// ends (replacement_file.h). A save cut short by the connection, stopped by its caller or by a failed
// write leaves the file as it was before the save, so a partial message never stays behind looking
// like a complete one and an earlier save is never lost.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "mailnet/replacement_file.h"

namespace quillet::pop3 {

class SaveFile {
public:
    // `compare`: the file may already hold this message (its first line equals the server's reply),
    // so it is compared before anything is written.
    SaveFile(const char* path, bool compare);
    ~SaveFile();
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    // False when the file could not be opened (errno tells why).
    [[nodiscard]] bool Open();
    // Adds `length` bytes after those put so far. False when they could not be written.
    [[nodiscard]] bool Put(const char* data, size_t length);
    // The file holds the bytes put so far and nothing more. False when it could not be put in place.
    [[nodiscard]] bool Finish();
    // The save failed or was cut short: the file stays as it was before it.
    void Abandon();

private:
    // Starts the new file with the `offset_` bytes that matched so far.
    bool StartWriting();
    void CloseAll();

    std::string path_;
    bool compare_;
    int readFd_ = -1;  // the existing file while it still matches
    std::optional<ReplacementFile> written_;
    size_t offset_ = 0;
};

}  // namespace quillet::pop3
