/*
 * Puts the decoder's reading and Python's reading of a message into the same form, so the tests
 * can compare them. DecodeWithQuillet lists the decoder's body parts as 'B' and then its
 * attachments as 'A'. DecodeAllWithPython runs oracle.py once over many files and parses its hex
 * words into the same views. CompareWithPython pairs the two part lists by index, so both must
 * come in the same order. QuilletLeaves goes down through attached multiparts and attached
 * messages, and ExpectSameLeaves compares the leaf lists in any order.
 */
#include "tests/mime/mime_test_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>
#include <tuple>

#include "mailnet/mime_decode_mail.h"
#include "tests/support/test_support.h"

namespace kaldera::mime_test {

// The suite's scripts (oracle.py, fields.py, generate.py) are read from the source tree, through
// the KALDERA_SOURCE_DIR macro.
std::string SuiteDir() {
    return std::string(KALDERA_SOURCE_DIR) + "/tests/mime";
}

// Two lower-case digits per byte, high half first, so "\x0A\xFF" gives "0aff". Reading each byte
// as unsigned char stops bytes of 0x80 and above from shifting as negative values.
std::string ToHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

// Reads two digits at a time, so "4142" gives "AB". The i + 1 < size bound drops a lone trailing
// digit. std::stoi throws when a pair does not start with a hex digit.
std::string FromHex(const std::string& hex) {
    if (hex == "=" || hex == "-") {
        return {};
    }
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Inside single quotes /bin/sh treats every character as plain text. Each embedded quote closes
// the quoting, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return out + "'";
}

// Output is read to its end before pclose, so the child never blocks on a full pipe. Standard
// error is not captured. If popen fails, the test fails without stopping, "" comes back and
// *status keeps the caller's value.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) {
        return out;
    }
    char buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, read);
    }
    const int code = ::pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    }
    return out;
}

namespace {

// std::tolower takes values of unsigned char, so each char is cast first.
std::string Lower(std::string text) {
    for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return text;
}

// A multipart without a boundary was never split: its body is data.
bool IsContainer(const CDecodeMAIL& part) {
    // Any message/ type counts as a container, but a multipart only when it has a boundary. So
    // "multipart/mixed" without a boundary parameter is compared as data.
    const std::string type = Lower(part.contentType.str());
    return (type.rfind("multipart/", 0) == 0 && !part.boundary.IsEmpty()) || type.rfind("message/", 0) == 0;
}

}  // namespace

// On a nonzero result only `result` is set; CheckMessage compares it with the expected refusal
// code. Body parts are decoded into memory. Each attachment goes through its own file,
// scratch/attachment<i>, and is read back from there.
MessageView DecodeWithQuillet(const std::string& path, const std::string& scratch) {
    MessageView view;
    CDecodeMAIL mail;
    view.result = mail.DecodeMessageMAIL(const_cast<char*>(path.c_str()));
    if (view.result != 0) {
        return view;
    }
    CString text;
    EXPECT_EQ(mail.DecodeGetMessageBody(&text), 0);
    view.text = text.str();
    for (const auto& part : mail.bodyParts) {
        PartView p{'B',          Lower(part->contentType.str()), part->fileName.str(),
                   std::nullopt, part->encodeType.str(),         part->contentDesc.str()};
        if (!IsContainer(*part)) {
            CString data;
            EXPECT_EQ(part->DecodeToFile(nullptr, &data), 0);
            p.data = data.str();
        }
        view.parts.push_back(p);
    }
    int count = 0;
    EXPECT_EQ(mail.DecodeGetAttachmentNumber(&count), 0);
    for (int i = 0; i < count; ++i) {
        CDecodeMAIL* part = nullptr;
        EXPECT_EQ(mail.DecodeGetAttachmentDetails(i, &part), 0);
        PartView p{'A',          Lower(part->contentType.str()), part->fileName.str(),
                   std::nullopt, part->encodeType.str(),         part->contentDesc.str()};
        if (!IsContainer(*part)) {
            const std::string out = scratch + "/attachment" + std::to_string(i);
            EXPECT_EQ(mail.DecodeAttachmentToFile(i, const_cast<char*>(out.c_str())), 0);
            p.data = test::ReadFile(out);
        }
        view.parts.push_back(p);
    }
    return view;
}

namespace {

// Declared here because CollectLeaves and CollectPartLeaves call each other at every nesting
// level.
void CollectLeaves(CDecodeMAIL& mail, const std::string& scratch, std::vector<LeafView>& leaves);

// The leaves of one part of `mail`: its own bytes, or those inside it.
void CollectPartLeaves(CDecodeMAIL& mail, CDecodeMAIL& part, const std::string& scratch,
                       std::vector<LeafView>& leaves) {
    const std::string type = Lower(part.contentType.str());
    // An attached multipart is not split when the message is decoded. DecodeMessagesDetails reads
    // its parts from the parent's open file, and the walk goes on inside it. message/ types go the
    // file route below instead.
    if (IsContainer(part) && type.rfind("message/", 0) != 0) {
        ASSERT_EQ(part.DecodeMessagesDetails(mail.file), 0) << type;
        CollectLeaves(part, scratch, leaves);
        return;
    }
    // The name uses both the count and the part's address. A message saved here adds no leaf, so
    // the count alone could repeat between nesting levels.
    const std::string out = scratch + "/leaf" + std::to_string(leaves.size()) + "-" +
                            std::to_string(reinterpret_cast<uintptr_t>(&part));
    ASSERT_EQ(part.DecodeToFile(out.c_str(), nullptr), 0) << type;
    if (!IsContainer(part)) {
        leaves.push_back({type, part.fileName.str(), test::ReadFile(out)});
        return;
    }
    // An attached message: saved, then opened as a message of its own.
    CDecodeMAIL inner;
    ASSERT_EQ(inner.DecodeMessageMAIL(const_cast<char*>(out.c_str())), 0) << "attached message";
    CollectLeaves(inner, scratch, leaves);
}

void CollectLeaves(CDecodeMAIL& mail, const std::string& scratch, std::vector<LeafView>& leaves) {
    if (mail.bodyParts.empty() && mail.attachments.empty()) {
        CollectPartLeaves(mail, mail, scratch, leaves);  // not split: the message is its own leaf
        return;
    }
    for (auto* list : {&mail.bodyParts, &mail.attachments}) {
        for (const std::unique_ptr<CDecodeMAIL>& part : *list) {
            CollectPartLeaves(mail, *part, scratch, leaves);
            // An ASSERT inside CollectPartLeaves returns only from that call. This check stops the
            // rest of the walk at the first fatal failure.
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

std::string Describe(const std::vector<LeafView>& leaves) {
    std::string text;
    for (const LeafView& leaf : leaves) {
        text += "\n  " + leaf.type + " \"" + leaf.name + "\", " + std::to_string(leaf.data.size()) +
                " bytes, hex " + ToHex(leaf.data.substr(0, 24));
    }
    return text;
}

}  // namespace

std::vector<LeafView> QuilletLeaves(const std::string& path, const std::string& scratch) {
    std::vector<LeafView> leaves;
    CDecodeMAIL mail;
    EXPECT_EQ(mail.DecodeMessageMAIL(const_cast<char*>(path.c_str())), 0);
    if (mail.file != nullptr) {
        CollectLeaves(mail, scratch, leaves);
    }
    return leaves;
}

void ExpectSameLeaves(const std::vector<LeafView>& ours, const std::vector<LeafView>& python) {
    // Sorts copies of both lists by type, name and bytes, then takes multiset differences. Order
    // is ignored but counts are not: a leaf Python finds twice and the decoder once shows up once
    // in `missing`.
    const auto order = [](const LeafView& a, const LeafView& b) {
        return std::tie(a.type, a.name, a.data) < std::tie(b.type, b.name, b.data);
    };
    std::vector<LeafView> theirs = python;
    std::vector<LeafView> mine = ours;
    std::sort(theirs.begin(), theirs.end(), order);
    std::sort(mine.begin(), mine.end(), order);
    std::vector<LeafView> missing;
    std::vector<LeafView> extra;
    std::set_difference(theirs.begin(), theirs.end(), mine.begin(), mine.end(), std::back_inserter(missing),
                        order);
    std::set_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(extra),
                        order);
    EXPECT_TRUE(missing.empty()) << "leaves Python finds that the decoder does not give:"
                                 << Describe(missing);
    EXPECT_TRUE(extra.empty()) << "leaves the decoder gives that Python does not find:" << Describe(extra);
}

// One Python run covers every path. The word after "message" is the map key and starts a view;
// "text", "part" and "leaf" add hex fields to it. "result" is read and dropped, so Python's views
// keep result 0, and any other word is skipped. A part's data "-" means a container and stays
// nullopt.
std::map<std::string, MessageView> DecodeAllWithPython(const std::vector<std::string>& paths, bool leaves) {
    std::map<std::string, MessageView> views;
    std::string command =
        "/usr/bin/python3 " + ShellQuote(SuiteDir() + "/oracle.py") + (leaves ? " --leaves" : "");
    for (const std::string& path : paths) {
        command += " " + ShellQuote(path);
    }
    int status = 0;
    const std::string out = RunCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    std::istringstream lines(out);
    std::string word;
    MessageView* view = nullptr;
    while (lines >> word) {
        if (word == "message") {
            lines >> word;
            view = &views[word];
        } else if (view == nullptr) {
            ADD_FAILURE() << "oracle output without a message line: " << word;
            break;
        } else if (word == "result") {
            lines >> word;
        } else if (word == "text") {
            lines >> word;
            view->text = FromHex(word);
        } else if (word == "part") {
            PartView p;
            std::string kind, type, name, data;
            lines >> kind >> type >> name >> data;
            p.kind = kind[0];
            p.type = FromHex(type);
            p.name = FromHex(name);
            if (data != "-") {
                p.data = FromHex(data);
            }
            view->parts.push_back(p);
        } else if (word == "leaf") {
            std::string type, name, data;
            lines >> type >> name >> data;
            view->leaves.push_back({FromHex(type), FromHex(name), FromHex(data)});
        }
    }
    return views;
}

MessageView DecodeWithPython(const std::string& path) {
    std::map<std::string, MessageView> views = DecodeAllWithPython({path});
    EXPECT_EQ(views.size(), 1u) << path;
    return views.empty() ? MessageView{} : views.begin()->second;
}

// An ASSERT here returns only from this function, so CheckMessage still goes on to the tool
// comparisons. kNoData skips only the byte comparison; kind, type and name are still checked. The
// encoding appears only in the failure message, since the oracle gives none.
void CompareWithPython(const MessageView& ours, const MessageView& python, unsigned relax) {
    if (!(relax & kNoText)) {
        EXPECT_EQ(ours.text, python.text) << "message text";
    }
    ASSERT_EQ(ours.parts.size(), python.parts.size()) << "number of parts";
    for (size_t i = 0; i < ours.parts.size(); ++i) {
        SCOPED_TRACE("part " + std::to_string(i));
        const PartView& a = ours.parts[i];
        const PartView& b = python.parts[i];
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.name, b.name);
        ASSERT_EQ(a.data.has_value(), b.data.has_value());
        if (a.data && !(relax & kNoData)) {
            EXPECT_EQ(*a.data, *b.data) << "decoded bytes (" << a.encoding << ")";
        }
    }
}

}  // namespace kaldera::mime_test
