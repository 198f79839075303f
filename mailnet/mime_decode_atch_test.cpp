// Part decoding: header detail, the transfer-encoding decoders and the boundary search.
#include "mailnet/mime_decode_atch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace {

using kaldera::test::ReadFile;
using kaldera::test::TempRoot;
using kaldera::test::WriteFile;

// Closes the stream when a UniqueFile leaves scope, so a failing ASSERT does not leave it open.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// A message file holding `bytes`, open for reading.
UniqueFile OpenBytes(const TempRoot& root, const std::string& bytes) {
    // Every call rewrites the same part.eml under root.
    const std::string path = root.Path("part.eml");
    WriteFile(path, bytes);
    // Binary mode, so the CR LF line ends reach the decoder unchanged; a failed open gives an
    // empty UniqueFile.
    return UniqueFile(std::fopen(path.c_str(), "rb"));
}

// Derives from CDecodeATCH to reach the protected HexToDec.
struct Part : CDecodeATCH {
    using CDecodeATCH::HexToDec;
    // Binds the whole of `file` and decodes the header.
    int Bind(FILE* f, long size) {
        // The part spans the whole file, so partEnd is the file size and the body runs to the end.
        int r = InitializeATCH(f, 0, size);
        return r != 0 ? r : DecodeHeaderDetail();
    }
};

TEST(MimeDecodeAtch, HeaderDetailFindsBody) {
    TempRoot root;
    const std::string bytes =
        "Content-Type: image/gif; name=a.gif\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lG";
    UniqueFile f = OpenBytes(root, bytes);
    Part part;
    ASSERT_EQ(part.Bind(f.get(), static_cast<long>(bytes.size())), 0);
    // The search for "\r\n\r\n" finds the CR LF that ends the last header line; two bytes on is
    // the empty line's CR, which FindTextA returns.
    const long blank = static_cast<long>(bytes.find("\r\n\r\n")) + 2;
    EXPECT_EQ(part.headerEnd, blank);
    EXPECT_EQ(part.bodyStart, blank + 2);
    // The four bytes "R0lG" after the empty line.
    EXPECT_EQ(part.bodyLength, 4);
    // headerText holds everything before the empty line, the CR LF of the last header line
    // included.
    EXPECT_EQ(part.headerText.str(), bytes.substr(0, static_cast<size_t>(blank)));
    EXPECT_EQ(part.fileName.str(), "a.gif");
    CString text;
    ASSERT_EQ(part.DecodeToFile(nullptr, &text), 0);
    EXPECT_EQ(text.str(), "GIF");
}

TEST(MimeDecodeAtch, HeaderDetailFailures) {
    TempRoot root;
    Part part;
    // A fresh Part has no file bound.
    EXPECT_EQ(part.DecodeHeaderDetail(), -355);  // no file
    const std::string lfOnly = "Subject: x\n\nbody\n";
    UniqueFile f = OpenBytes(root, lfOnly);
    // With LF-only line ends no line begins with CR, so the empty line is never found.
    EXPECT_EQ(part.Bind(f.get(), static_cast<long>(lfOnly.size())), -355);
    // A range that ends inside the empty line leaves an empty body, not a negative length.
    const std::string cut = "Subject: x\r\n\r\n";
    UniqueFile c = OpenBytes(root, cut);
    // partEnd 13 stops just after the CR of the empty line at 12; bodyStart 14 would give a length
    // of -1, clamped to 0.
    ASSERT_EQ(part.InitializeATCH(c.get(), 0, static_cast<long>(cut.size()) - 1), 0);
    ASSERT_EQ(part.DecodeHeaderDetail(), 0);
    EXPECT_EQ(part.bodyLength, 0);
    // An empty line right at the start: default header, body copied unchanged.
    const std::string bare = "\r\nbody=41\r\n";
    UniqueFile g = OpenBytes(root, bare);
    // The part starts with its empty line: the header length is 0 and no field is decoded.
    ASSERT_EQ(part.Bind(g.get(), static_cast<long>(bare.size())), 0);
    EXPECT_EQ(part.encodeType.str(), "BINARY");
    CString text;
    ASSERT_EQ(part.DecodeToFile(nullptr, &text), 0);
    // BINARY copies the body, so "=41" stays as written.
    EXPECT_EQ(text.str(), "body=41\r\n");
}

struct DecodeCase {
    const char* encoding;
    std::string body;
    std::string expected;
};

TEST(MimeDecodeAtch, Decoders) {
    using namespace std::string_literals;
    // Each body follows a one-field header, and the expected bytes must come out the same in the
    // text and in the file.
    const DecodeCase cases[] = {
        {"base64", "QUJD", "ABC"},
        {"base64", "QUI=", "AB"},
        {"base64", "QQ==", "A"},
        {"base64", "QUJDQU", "ABC"},  // incomplete last group dropped
        {"base64", "Q\r\nU J\r\n\r\nD", "ABC"},
        {"base64", "QQ==QUJD", "AABC"},  // padding does not end the data
        // Every character outside the alphabet is ignored: tab indentation, stray bytes, a misplaced pad.
        {"base64", "\tQUJD\r\n\tQUJD\t\r\n", "ABCABC"},
        {"base64",
         "Q!U*J\x01"
         "D~",
         "ABC"},
        {"base64", "=Q=UI=", "AB"},
        {"base64", "\x80\xffQQ==", "A"},
        {"quoted-printable", "a=3D=\r\nb", "a=b"},
        {"quoted-printable", "=41=42", "AB"},
        {"quoted-printable", "=3d=c3=a9", "=\xc3\xa9"},  // lower-case hex accepted
        {"quoted-printable", "x= \t\r\ny", "xy"},
        {"quoted-printable", "tail=", "tail"},
        {"quoted-printable", "tail=4", "tail"},
        {"quoted-printable", "==41", "A"},
        {"quoted-printable", "=4=41", "A"},
        {"quoted-printable", "=ZZ and =\ny", "=ZZ and =\ny"},  // not escapes: kept as written
        {"quoted-printable", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"7bit", "line\r\n", "line\r\n"},
        {"8bit", "nul\0inside\xff"s, "nul\0inside\xff"s},
        {"x-unknown", "as is", "as is"},
    };
    TempRoot root;
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ": " + c.body);
        // The encoding name is written as the case gives it, lower case included.
        const std::string header = "Content-Transfer-Encoding: " + std::string(c.encoding) + "\r\n\r\n";
        const std::string bytes = header + c.body;
        UniqueFile f = OpenBytes(root, bytes);
        Part part;
        ASSERT_EQ(part.Bind(f.get(), static_cast<long>(bytes.size())), 0);
        CString text;
        const std::string out = root.Path("out.bin");
        // One decode fills both outputs and remembers the path.
        ASSERT_EQ(part.DecodeToFile(out.c_str(), &text), 0);
        EXPECT_EQ(text.str(), c.expected);
        EXPECT_EQ(ReadFile(out), c.expected);
        EXPECT_EQ(part.filePath.str(), out);
    }
}

// Bodies across the 512-byte block edges, base64 groups split between blocks included.
TEST(MimeDecodeAtch, LongBodiesCrossBlocks) {
    TempRoot root;
    std::string data;
    // 5000 bytes take every byte value and span many 512-byte blocks, in both the encoded and the
    // binary body.
    for (int i = 0; i < 5000; ++i) {
        data += static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    // A separate base64 encoder, so the expected data does not depend on the decoder under test.
    const std::string encoded = [&] {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < data.size(); i += 3) {
            unsigned v = static_cast<unsigned char>(data[i]) << 16;
            size_t n = std::min<size_t>(3, data.size() - i);
            if (n > 1)
                v |= static_cast<unsigned char>(data[i + 1]) << 8;
            if (n > 2)
                v |= static_cast<unsigned char>(data[i + 2]);
            out += alphabet[(v >> 18) & 63];
            out += alphabet[(v >> 12) & 63];
            out += n > 1 ? alphabet[(v >> 6) & 63] : '=';
            out += n > 2 ? alphabet[v & 63] : '=';
            // Checked after each group of four. Each finished line adds 78 bytes with its CR LF,
            // so 76, 154, 232 are the sizes at which a 76-character line is complete.
            if (out.size() % 78 == 76)
                out += "\r\n";
        }
        return out;
    }();
    // Base64 groups and lines fall across block edges; the 1024-byte binary body ends exactly at
    // the edge of the second block.
    for (const auto& [encoding, body] : {std::pair<std::string, std::string>{"base64", encoded},
                                         {"binary", data},
                                         {"binary", data.substr(0, 1024)}}) {
        const std::string bytes = "Content-Transfer-Encoding: " + encoding + "\r\n\r\n" + body;
        UniqueFile f = OpenBytes(root, bytes);
        Part part;
        ASSERT_EQ(part.Bind(f.get(), static_cast<long>(bytes.size())), 0);
        const std::string out = root.Path("out.bin");
        ASSERT_EQ(part.DecodeToFile(out.c_str(), nullptr), 0);
        EXPECT_EQ(ReadFile(out), encoding == "base64" ? data : body) << encoding;
    }
}

TEST(MimeDecodeAtch, RefusalsAndOutputErrors) {
    TempRoot root;
    // The body is never read; only the encoding name is checked.
    const std::string binhex = "Content-Transfer-Encoding: BinHex40\r\n\r\n(This file...)";
    UniqueFile f = OpenBytes(root, binhex);
    Part part;
    ASSERT_EQ(part.Bind(f.get(), static_cast<long>(binhex.size())), 0);
    const std::string out = root.Path("never.bin");
    EXPECT_EQ(part.DecodeToFile(out.c_str(), nullptr), -360);
    // A refused encoding creates no output file.
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
    // Switching to 7BIT reuses the bound part to test the output failures.
    part.encodeType = "7BIT";
    EXPECT_EQ(part.DecodeToFile(nullptr, nullptr), -358);
    // The directory does not exist, so the output cannot be opened.
    EXPECT_EQ(part.DecodeToFile(root.Path("no/such/dir/x").c_str(), nullptr), -351);
    // /dev/full opens but cannot store data: either a write or the commit fails, and both give
    // -351.
    EXPECT_EQ(part.DecodeToFile("/dev/full", nullptr), -351);  // a failed write is not success
    // TerminateATCH unbinds without closing; f stays open until its UniqueFile closes it.
    ASSERT_EQ(part.TerminateATCH(), 0);
    EXPECT_EQ(part.file, nullptr);
    CString text;
    // With no file bound, even a decode into text alone is -358.
    EXPECT_EQ(part.DecodeToFile(nullptr, &text), -358);
}

// A message file whose reads fail (EIO) from `failFrom` on, as a failing disk gives them.
class FailingFile {
public:
    // fopencookie routes the stream's reads and seeks through Read and Seek; no write or close
    // function is given.
    FailingFile(std::string bytes, size_t failFrom) : bytes_(std::move(bytes)), failFrom_(failFrom) {
        const cookie_io_functions_t io{&FailingFile::Read, nullptr, &FailingFile::Seek, nullptr};
        file_.reset(::fopencookie(this, "rb", io));
    }
    FILE* get() const { return file_.get(); }
    // The reads succeed from now on.
    void Heal() { failFrom_ = bytes_.size(); }

private:
    static ssize_t Read(void* cookie, char* buffer, size_t size) {
        auto* self = static_cast<FailingFile*>(cookie);
        // Reads starting at failFrom_ or later fail with EIO; reads that stop before it succeed.
        if (self->at_ >= self->failFrom_ && self->at_ < self->bytes_.size()) {
            errno = EIO;
            return -1;
        }
        // A read that would cross failFrom_ returns only the bytes before it, so the next read
        // starts at failFrom_ and fails.
        const size_t end = std::min(self->failFrom_, self->bytes_.size());
        // Past failFrom_ after Heal, or past the bytes, the read reports end of file.
        if (self->at_ >= end) {
            return 0;  // the end of the file
        }
        const size_t n = std::min(size, end - self->at_);
        std::memcpy(buffer, self->bytes_.data() + self->at_, n);
        self->at_ += n;
        return static_cast<ssize_t>(n);
    }
    static int Seek(void* cookie, off64_t* offset, int whence) {
        auto* self = static_cast<FailingFile*>(cookie);
        const off64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<off64_t>(self->at_)
                                                  : static_cast<off64_t>(self->bytes_.size());
        // There is no bounds check: a position past the bytes simply reads as end of file.
        self->at_ = static_cast<size_t>(base + *offset);
        *offset = static_cast<off64_t>(self->at_);
        return 0;
    }

    std::string bytes_;
    size_t failFrom_;
    size_t at_ = 0;
    UniqueFile file_;
};

// A body that the message file fails to give whole is an error for every encoding, into a file (which
// stays as it was) and into text; the next decode of the same file reads afresh.
TEST(MimeDecodeAtch, AReadErrorOfTheBodyIsNoDecodedPart) {
    TempRoot root;
    const std::string header = "Content-Type: application/x\r\n\r\n";
    const std::string body = std::string(3000, 'Q') + "\r\n";
    for (const char* encoding : {"7BIT", "8BIT", "BINARY", "BASE64", "QUOTED-PRINTABLE"}) {
        SCOPED_TRACE(encoding);
        // The header reads whole, and the body fails 1000 bytes in, well before its 3002 bytes
        // end, so every decoder meets the error.
        FailingFile failing(header + body, header.size() + 1000);
        Part part;
        ASSERT_EQ(part.Bind(failing.get(), static_cast<long>(header.size() + body.size())), 0);
        part.encodeType = encoding;
        const std::string out = root.Path("out.bin");
        // Earlier content that a failed decode must leave untouched.
        WriteFile(out, "before");
        EXPECT_EQ(part.DecodeToFile(out.c_str(), nullptr), -352);
        EXPECT_EQ(ReadFile(out), "before");
        CString text;
        // Decoding into text fails the same way, with -352.
        EXPECT_EQ(part.DecodeToFile(nullptr, &text), -352);
    }
    // The error flag of a failed read is not carried into the next decode, which reads afresh.
    FailingFile failing(header + body, header.size() + 1000);
    Part part;
    ASSERT_EQ(part.Bind(failing.get(), static_cast<long>(header.size() + body.size())), 0);
    CString text;
    // This read fails and sets the stream's error flag.
    EXPECT_EQ(part.DecodeToFile(nullptr, &text), -352);
    failing.Heal();
    // RunDecoder clears the error flag first, so after Heal the same part decodes whole.
    EXPECT_EQ(part.DecodeToFile(nullptr, &text), 0);
    EXPECT_EQ(text.str(), body);
}

TEST(MimeDecodeAtch, HexToDec) {
    Part part;
    char digits[] = "FFa0zz";
    // "FF" gives 255, "a0" gives 160 and "zz" gives -1.
    EXPECT_EQ(part.HexToDec(digits, 2), 255);
    EXPECT_EQ(part.HexToDec(digits + 2, 2), 160);
    EXPECT_EQ(part.HexToDec(digits + 4, 2), -1);
}

TEST(MimeDecodeAtch, FindTextAFindsLineStartsOnly) {
    TempRoot root;
    const std::string text = std::string("A: b\r\n-x: y\r\n --b1 indented\r\n") + std::string(700, 'q') +
                             "--b1 inside a long line\r\n\r\nbody\r\n--b1\r\nafter\r\n";
    UniqueFile f = OpenBytes(root, text);
    CSearchFILE search;
    const long size = static_cast<long>(text.size());
    // The empty line is the first line that begins with CR, and the offset is its CR.
    EXPECT_EQ(search.FindTextA(f.get(), "\r", 0, 0, size), static_cast<long>(text.find("\r\n\r\n")) + 2);
    // Skipped: "-x: y" lacks the text, " --b1 indented" does not begin with '-', and the "--b1"
    // after 700 q's lies in the second piece of its line. The match is the line "--b1" itself.
    EXPECT_EQ(search.FindTextA(f.get(), "--b1", 0, 0, size),
              static_cast<long>(text.find("\r\n--b1\r\n")) + 2);
    // Lines start at 0, 6, 13 and then 29; of the three that start within 20 bytes, none begins
    // with '-' and holds "--b1".
    EXPECT_EQ(search.FindTextA(f.get(), "--b1", 0, 0, 20), -1);    // range ends before it
    EXPECT_EQ(search.FindTextA(f.get(), "--zz", 0, 0, size), -1);  // absent
    EXPECT_EQ(search.FindTextA(nullptr, "--b1", 0, 0, size), -1);
}

}  // namespace
