// Quillet's message decoder over a corpus nobody on this project wrote: the e-mail test messages of
// Python's test suite (Debian's libpython3.11-testsuite), converted to CR LF. Each message is compared
// with Python's email package (part count and grouping, names, decoded bytes, message text; the
// grouping rule is applied to Python's tree by oracle.py) and with munpack and ripmime (the decoded
// bytes of every named attachment). Where the decoder differs by design, the table below says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "tests/mime/mime_test_util.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace kaldera::mime_test;
using kaldera::test::ReadFile;
using kaldera::test::TempRoot;
using kaldera::test::WriteFile;

const char* const kCorpus = "/usr/lib/python3.11/test/test_email/data";

struct Deviation {
    int result;      // the decoder's expected result
    unsigned relax;  // Relax bits
};

// The intended deviations, message by message. Besides these, two rules hold for every message:
// parts are grouped as the decoder groups them (oracle.py applies the same rule to Python's tree), and
// names taken from Content-Description are the decoder's own, so no tool is asked for those files.
const std::map<std::string, Deviation> kDeviations = {
    // The inner multipart/alternative reuses its parent's boundary, so its own range holds no boundary
    // line: the decoder refuses the message (-356); Python reads the parts as the parent's.
    {"msg_15", {-356, kStrict}},
    // The boundary never opens a part (no "--BOUNDARY" line before the closing one, or none at all):
    // refused (-356) where Python reports a defect and keeps the body as text.
    {"msg_17", {-356, kStrict}},
    {"msg_31", {-356, kStrict}},
    // No header at all: the decoder reads everything up to the first empty line as the header (its
    // lines carry no colon and are skipped); Python sees the missing separator and keeps them as text.
    {"msg_19", {0, kNoText}},
    // No empty line after the header: refused (-355); Python reports a defect.
    {"msg_35", {-355, kStrict}},
    // A part whose first lines are text, not header fields, followed by an empty line: the decoder
    // reads those lines as the part's header (as for msg_19); Python starts the body with them.
    {"msg_38", {0, kNoData}},
    // The attachment is named "clock.bmp" by Content-Disposition and "clock.bmp,69c" by Content-Type:
    // the decoder (like munpack and Python) keeps the later field's name, ripmime the other.
    {"msg_26", {0, kNoTools}},
    // munpack writes the signature part of this multipart/signed message with an extra line end in
    // front of it; the decoder's bytes are Python's and ripmime's.
    {"msg_45", {0, kNoTools}},
};

std::string ToCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

// Text written by munpack and ripmime may use LF line ends and differ in the last line end.
std::string LooseText(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Every named attachment that the tool wrote (by its name) holds the decoder's bytes: exactly for
// base64, loosely for text encodings.
void CompareWithTool(const MessageView& ours, const std::string& tool, const std::string& dir) {
    for (const PartView& part : ours.parts) {
        if (part.kind != 'A' || part.name.empty() || !part.data || part.name == part.description) {
            continue;
        }
        const auto same_name = std::count_if(ours.parts.begin(), ours.parts.end(),
                                             [&](const PartView& p) { return p.name == part.name; });
        if (same_name != 1) {
            continue;  // the tools rename clashing names each in its own way
        }
        SCOPED_TRACE(tool + ": " + part.name);
        const std::string path = dir + "/" + part.name;
        ASSERT_TRUE(fs::exists(path)) << "not written by " << tool;
        const std::string theirs = ReadFile(path);
        if (part.encoding == "BASE64") {
            EXPECT_EQ(*part.data, theirs);
        } else {
            EXPECT_EQ(LooseText(*part.data), LooseText(theirs));
        }
    }
}

// Decodes one corpus message and compares it with the oracles; a failed assertion ends this message
// only.
void CheckMessage(const TempRoot& root, const std::string& name, const MessageView& python) {
    SCOPED_TRACE(name);
    const std::string path = root.Path(name + ".eml");
    const auto deviation = kDeviations.find(name);
    const Deviation expected = deviation == kDeviations.end() ? Deviation{0, kStrict} : deviation->second;
    const std::string scratch = root.Path(name);
    fs::create_directories(scratch);
    const MessageView ours = DecodeWithQuillet(path, scratch);
    ASSERT_EQ(ours.result, expected.result);
    if (ours.result != 0) {
        return;
    }
    if (!(expected.relax & kNoPython)) {
        CompareWithPython(ours, python, expected.relax);
    }
    if (!(expected.relax & kNoTools)) {
        const std::string munpack = root.Path(name + ".munpack");
        const std::string ripmime = root.Path(name + ".ripmime");
        fs::create_directories(munpack);
        fs::create_directories(ripmime);
        RunCommand("cd " + ShellQuote(munpack) + " && munpack -q -f " + ShellQuote(path) +
                   " >/dev/null 2>&1");
        RunCommand("ripmime -i " + ShellQuote(path) + " -d " + ShellQuote(ripmime) +
                   " --no-nameless >/dev/null 2>&1");
        CompareWithTool(ours, "munpack", munpack);
        CompareWithTool(ours, "ripmime", ripmime);
    }
}

TEST(MimeCorpus, AgreesWithPythonMunpackAndRipmime) {
    if (!fs::is_directory(kCorpus) || !fs::exists("/usr/bin/python3")) {
        if (kaldera::test::PeersRequired()) {
            FAIL() << "libpython3.11-testsuite or /usr/bin/python3 missing";
        }
        GTEST_SKIP() << "libpython3.11-testsuite not installed";
    }
    KALDERA_REQUIRE_PROGRAM("munpack");
    KALDERA_REQUIRE_PROGRAM("ripmime");
    std::vector<fs::path> messages;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("msg_", 0) == 0 && entry.path().extension() == ".txt") {
            messages.push_back(entry.path());
        }
    }
    std::sort(messages.begin(), messages.end());
    ASSERT_GE(messages.size(), 40u);
    TempRoot root;
    std::vector<std::string> paths;
    for (const fs::path& source : messages) {
        paths.push_back(root.Path(source.stem().string() + ".eml"));
        WriteFile(paths.back(), ToCrLf(ReadFile(source.string())));
    }
    const std::map<std::string, MessageView> python = DecodeAllWithPython(paths);
    for (const fs::path& source : messages) {
        const std::string name = source.stem().string();
        const auto found = python.find(name + ".eml");
        ASSERT_NE(found, python.end()) << name;
        CheckMessage(root, name, found->second);
    }
}

}  // namespace
