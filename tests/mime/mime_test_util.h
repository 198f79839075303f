// Helpers of the MIME decoding suites: hex, commands, and a decoded message in a comparable form.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// Skips the test when /usr/bin/python3 is missing, or fails it when peers are required.
#define KALDERA_REQUIRE_PYTHON() \
    KALDERA_REQUIRE(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3 not installed")

namespace kaldera::mime_test {

// One part as a test compares it.
struct PartView {
    char kind = 'A';   // 'B': a text part; 'A': an attachment
    std::string type;  // lower case
    std::string name;
    std::optional<std::string> data;  // nullopt for containers (multipart, message/rfc822)
    std::string encoding;             // upper case, as the decoder stores it ("" from the oracle)
    std::string description;          // Content-Description ("" from the oracle)
};

// A leaf part (neither multipart nor an embedded message) anywhere in a message's tree.
struct LeafView {
    std::string type;  // lower case
    std::string name;
    std::string data;  // decoded
};

struct MessageView {
    int result = 0;
    std::string text;
    std::vector<PartView> parts;
    std::vector<LeafView> leaves;  // from the oracle, when asked for
};

std::string ToHex(const std::string& bytes);
// The bytes of `hex`; "=" and "-" (the oracle's empty and none) give none.
std::string FromHex(const std::string& hex);
// Standard output of a shell command; fails the test when it cannot be started.
std::string RunCommand(const std::string& command, int* status = nullptr);
// Quotes for /bin/sh.
std::string ShellQuote(const std::string& text);
// The message decoded by Quillet; attachments are decoded through files under `scratch`.
MessageView DecodeWithQuillet(const std::string& path, const std::string& scratch);
// Every leaf part that Quillet's decoder gives for the message, as a user of the decoder finds them:
// the text parts, the attachments, and the leaves inside attached multiparts (opened with
// DecodeMessagesDetails) and attached messages (decoded to a file under `scratch` and that file decoded
// as a message); a message that is not split is its own leaf. Failures of the decoder fail the test.
std::vector<LeafView> QuilletLeaves(const std::string& path, const std::string& scratch);
// The message as tests/mime/oracle.py (Python's email package) reports it.
MessageView DecodeWithPython(const std::string& path);
// The messages as the oracle reports them, by file name (without folder), in one run of Python; with
// `leaves`, each with every leaf part Python finds in its tree.
std::map<std::string, MessageView> DecodeAllWithPython(const std::vector<std::string>& paths,
                                                       bool leaves = false);
// The source folder of this suite.
std::string SuiteDir();

// What a comparison with Python leaves out.
enum Relax : unsigned {
    kStrict = 0,
    kNoPython = 1u << 0,  // no comparison with Python's email package
    kNoTools = 1u << 1,   // no comparison with munpack and ripmime
    kNoText = 1u << 2,    // the message text is not compared with Python's
    kNoData = 1u << 3,    // the decoded bytes of the parts are not compared with Python's
};

// Expects the decoder's view of a message to be Python's: text, and each part's grouping, type, name
// and decoded bytes (less what `relax` leaves out).
void CompareWithPython(const MessageView& ours, const MessageView& python, unsigned relax = kStrict);
// Expects the same leaves, type, name and decoded bytes, in any order: every leaf Python finds is somewhere
// in the decoder's output, and the decoder gives nothing else.
void ExpectSameLeaves(const std::vector<LeafView>& ours, const std::vector<LeafView>& python);

}  // namespace kaldera::mime_test
