#include "tests/mime/mime_test_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "mailnet/mime_decode_mail.h"
#include "tests/support/test_support.h"

namespace kaldera::mime_test {

std::string SuiteDir() {
    return std::string(KALDERA_SOURCE_DIR) + "/tests/mime";
}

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

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return out + "'";
}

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

std::string Lower(std::string text) {
    for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return text;
}

// A multipart without a boundary was never split: its body is data.
bool IsContainer(const CDecodeMAIL& part) {
    const std::string type = Lower(part.contentType.str());
    return (type.rfind("multipart/", 0) == 0 && !part.boundary.IsEmpty()) || type.rfind("message/", 0) == 0;
}

}  // namespace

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

std::map<std::string, MessageView> DecodeAllWithPython(const std::vector<std::string>& paths) {
    std::map<std::string, MessageView> views;
    std::string command = "/usr/bin/python3 " + ShellQuote(SuiteDir() + "/oracle.py");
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
        }
    }
    return views;
}

MessageView DecodeWithPython(const std::string& path) {
    std::map<std::string, MessageView> views = DecodeAllWithPython({path});
    EXPECT_EQ(views.size(), 1u) << path;
    return views.empty() ? MessageView{} : views.begin()->second;
}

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
