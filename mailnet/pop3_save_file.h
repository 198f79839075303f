// The target file of CClientPOP3::SaveMessage (internal to the POP3 client, in both its builds).
//
// A save that finds the same message already in the file leaves the file untouched: while the bytes
// put match the file's, nothing is written; at the first difference the file is rewritten from there
// on, and the end of the save cuts off whatever an earlier save left beyond. A save cut short by the
// connection removes a file that it has changed, so a partial message never stays behind looking like
// a complete one.
#pragma once

#include <cstddef>
#include <string>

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
    // The file ends with the bytes put so far (a longer earlier save is cut); closed. False when
    // the file could not be cut or closed.
    [[nodiscard]] bool Finish();
    // Closed as it stands (a save stopped by its caller or by a failed write).
    void Stop();
    // The message was cut short: a file this save has changed is removed; closed.
    void Abandon();

private:
    bool StartWriting();
    void CloseAll();

    std::string path_;
    bool compare_;
    int readFd_ = -1;   // the existing file while it still matches
    int writeFd_ = -1;  // from the first difference on (or from the start)
    size_t offset_ = 0;
    bool changed_ = false;
};

}  // namespace quillet::pop3
