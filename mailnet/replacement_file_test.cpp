// Every writer of an output file of the library (composed messages, encoded parts, decoded
// attachments) leaves its target as it was when it fails part-way: the file it had before, or none,
// and no new file beside it. A write that succeeds replaces the target whole, keeps its mode and a
// link to it. (The POP3 save's cuts are tested with the client.)
#include "mailnet/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "mailnet/mime_decode_mail.h"
#include "mailnet/mime_encode_mail.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kaldera::test::ReadFile;
using kaldera::test::TempRoot;
using kaldera::test::WriteFile;

std::string Leftovers(const std::string& folder) {
    std::string left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".part-") != std::string::npos) {
            left += entry.path().filename().string() + " ";
        }
    }
    return left;
}

// Runs `write` with every file write of this process limited to `bytes` bytes (a full disk, as far as
// the writer can tell).
int WithFileSizeLimit(rlim_t bytes, const std::function<int()>& write) {
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int result = write();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return result;
}

// `text` encoded to `target` as a text part (no part header); the file `source` encoded as one part,
// or as the attachment of a message.
int EncodeText(const std::string& text, const char* encoding, const std::string& target) {
    CEncodeATCH part;
    part.messageText = CString(text);
    part.encodeType = encoding;
    return part.EncodeMessageTextToFile(const_cast<char*>(target.c_str()), 0);
}

int EncodePart(const std::string& source, const char* encoding, char* target) {
    CEncodeATCH part;
    part.filePath = CString(source);
    part.encodeType = encoding;
    return part.EncodeAttachmentToFile(target, 1);
}

int EncodeMessage(const std::string& source, const char* encoding, char* target) {
    CEncodeMAIL mail;
    CHeaderITEM item;
    item.contentType = "application/octet-stream";
    item.encodeType = encoding;
    item.filePath = CString(source);
    EXPECT_EQ(mail.EncodeAddAttchment(item), 0);
    return mail.EncodeMessageToFile(target);
}

TEST(OutputFiles, AFailedWriteLeavesTheTargetAsItWas) {
    TempRoot root;
    const std::string big = root.Path("big.bin");
    WriteFile(big, std::string(5000, 'b'));
    const std::string source = root.Path("source.eml");
    WriteFile(source,
              "Subject: s\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\ntext\r\n--B\r\n"
              "Content-Type: a/b; name=x.bin\r\n\r\n" +
                  std::string(5000, 'x') + "\r\n--B--\r\n");
    struct Case {
        const char* name;
        int result;
        std::function<int(char* target)> write;
    } cases[] = {
        {"part from an unreadable source", -386,
         [](char* target) { return EncodePart("/proc/self/mem", "BASE64", target); }},
        {"part cut by a full disk", -385,
         [&](char* target) {
             return WithFileSizeLimit(1000, [&] { return EncodePart(big, "BASE64", target); });
         }},
        {"text part refused by its encoding", -389,
         [](char* target) { return EncodeText("fine\r\nnot 7bit: \xe9", "7BIT", target); }},
        {"message with an unreadable attachment", -386,
         [](char* target) { return EncodeMessage("/proc/self/mem", "BASE64", target); }},
        {"message with a refused encoding", -394,
         [&](char* target) { return EncodeMessage(big, "BINHEX40", target); }},
        {"message cut by a full disk", -385,
         [&](char* target) {
             return WithFileSizeLimit(1000, [&] { return EncodeMessage(big, "BASE64", target); });
         }},
        {"attachment decoded onto a full disk", -351,
         [&](char* target) {
             CDecodeMAIL mail;
             EXPECT_EQ(mail.DecodeMessageMAIL(const_cast<char*>(source.c_str())), 0);
             return WithFileSizeLimit(1000, [&] { return mail.DecodeAttachmentToFile(0, target); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target = root.Path("out.eml");
        fs::remove(target);
        EXPECT_EQ(c.write(target.data()), c.result);
        EXPECT_FALSE(fs::exists(target));
        WriteFile(target, "before");
        EXPECT_EQ(c.write(target.data()), c.result);
        EXPECT_EQ(ReadFile(target), "before");
        EXPECT_EQ(Leftovers(root.path()), "");
    }
}

TEST(OutputFiles, AWholeWriteTakesTheTargetsPlace) {
    TempRoot root;
    const std::string target = root.Path("out.eml");
    const std::string link = root.Path("link.eml");
    WriteFile(target, "before");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_symlink(target, link);
    for (const std::string& path : {target, link}) {
        EXPECT_EQ(EncodeText("text of " + path, "8BIT", path), 0);
        EXPECT_EQ(ReadFile(target), "text of " + path);
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
        EXPECT_TRUE(fs::is_symlink(link));
    }
    // A device is written in place, never replaced.
    EXPECT_EQ(EncodeText("gone", "8BIT", "/dev/null"), 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(Leftovers(root.path()), "");
}

// The new file takes the place only of a file that the writer could have written in place: another
// user's file in a folder the writer may change, named or reached through a link, and a file of its
// own made read-only fail as writing them in place fails (-384) and stay as they were; a file it may
// write is replaced.
TEST(OutputFiles, OnlyAFileTheWriterMayWriteIsReplaced) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    constexpr uid_t kNobody = 65534;
    TempRoot root;
    const std::string shared = root.Path("shared");
    ASSERT_TRUE(fs::create_directory(shared));
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);  // not sticky: anyone may rename over anything in it
    const std::string linked = shared + "/linked.eml";
    struct Case {
        std::string path;
        std::string file;  // the file the path leads to
        bool own;
        mode_t mode;
        int result;
    } cases[] = {
        {shared + "/theirs.eml", shared + "/theirs.eml", false, 0644, -384},
        {shared + "/link.eml", linked, false, 0644, -384},
        {shared + "/readonly.eml", shared + "/readonly.eml", true, 0444, -384},
        {shared + "/own.eml", shared + "/own.eml", true, 0644, 0},
    };
    for (const Case& c : cases) {
        WriteFile(c.file, "before");
        ASSERT_EQ(::chmod(c.file.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(c.file.c_str(), c.own ? kNobody : 0, c.own ? kNobody : 0), 0);
    }
    fs::create_symlink(linked, cases[1].path);

    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(100);
        }
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (EncodeText("after", "8BIT", cases[i].path) != cases[i].result) {
                ::_exit(static_cast<int>(1 + i));
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the case that gave another result, counted from 1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ReadFile(c.file), c.result == 0 ? "after" : "before");
    }
    EXPECT_TRUE(fs::is_symlink(cases[1].path));
    EXPECT_EQ(Leftovers(shared), "");
}

}  // namespace
