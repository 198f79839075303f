// A program of a user of libQuillet.so, built on its installed headers and linked with that library
// alone: it composes a message with an attachment and decodes it again, parses an address list, keeps
// folders in a CObList, writes a trace log and is refused by a closed port, through the library's
// classes and the CString fields and arguments they take.
//   quillet_user WORKFOLDER   exit status 0 when every step gave what it must, 1 otherwise
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "mailnet/access_fold.h"
#include "mailnet/client_pop3.h"
#include "mailnet/client_smtp.h"
#include "mailnet/client_ws.h"
#include "mailnet/dns_client.h"
#include "mailnet/dns_mx_checker.h"
#include "mailnet/email_data.h"
#include "mailnet/email_user.h"
#include "mailnet/mime_decode_atch.h"
#include "mailnet/mime_decode_head.h"
#include "mailnet/mime_decode_mail.h"
#include "mailnet/mime_encode_atch.h"
#include "mailnet/mime_encode_head.h"
#include "mailnet/mime_encode_mail.h"
#include "mailnet/mime_part_header.h"
#include "mailnet/trace_log_file.h"
#include "mailnet/whois_client.h"
#include "mailnet/whois_country.h"
#include "mailnet/whois_location.h"

namespace {

int failures = 0;

// Prints one line for each step and counts the failures, which decide the exit status.
void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += ok ? 0 : 1;
}

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    // The usage error exits with 2, so it is not confused with a failed check (1).
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillet_user WORKFOLDER\n");
        return 2;
    }
    const std::string work = argv[1];

    // Exercises append, upper-casing and Format on the library's CString. The result must be
    // exactly "MAIL AND NETWORK/2".
    CString text = "mail";
    text += " and network";
    text.MakeUpper();
    text.Format("%s/%d", text.GetString(), 2);
    Check(text == "MAIL AND NETWORK/2", "CString from the library");

    const std::string attachmentPath = work + "/report.txt";
    // The CRLF line ends mean the byte-for-byte check below also covers line endings through
    // base64.
    const std::string attachmentText = "line one\r\nline two\r\n";
    std::ofstream(attachmentPath, std::ios::binary) << attachmentText;

    const std::string messagePath = work + "/message.eml";
    {
        // The encoder lives only in this block, so the file is written before decoding starts.
        CEncodeMAIL mail;
        mail.from = "Monitor <monitor@example.org>";
        mail.to = "admin@example.org";
        mail.subject = "web probe failed";
        CHeaderITEM body;
        body.contentType = "text/plain";
        body.charset = "us-ascii";
        body.encodeType = "7bit";
        body.messageText = "The page did not answer.";
        CHeaderITEM attachment;
        attachment.contentType = "text/plain";
        attachment.encodeType = "base64";
        attachment.filePath = CString(attachmentPath);
        attachment.fileName = "report.txt";
        // A writable copy, whose data() gives a char* to the call.
        std::string path = messagePath;
        // Because of &&, a failed step skips the later ones and the whole check fails.
        Check(mail.EncodeAddBodyItem(body) == 0 && mail.EncodeAddAttchment(attachment) == 0 &&
                  mail.EncodeMessageToFile(path.data()) == 0,
              "CEncodeMAIL writes a message with an attachment");
        // This is added after the message was written, so it cannot alter the file. Only its
        // refusal is checked.
        CHeaderITEM missing;
        missing.contentType = "text/plain";
        missing.encodeType = "base64";
        missing.filePath = CString(work + "/no-such-file");
        Check(mail.EncodeAddAttchment(missing) != 0, "CEncodeMAIL refuses a missing attachment");
    }
    {
        CDecodeMAIL mail;
        std::string path = messagePath;
        int count = 0;
        CString body;
        const std::string copyPath = work + "/report-copy.txt";
        std::string copy = copyPath;
        // The count must be 1: the attachment alone, not the text body.
        Check(mail.DecodeMessageMAIL(path.data()) == 0 && mail.DecodeGetAttachmentNumber(&count) == 0 &&
                  count == 1 && mail.DecodeGetMessageBody(&body) == 0,
              "CDecodeMAIL reads the message back");
        Check(mail.subject == "web probe failed" && body.Find("did not answer") >= 0,
              "the subject and the text came through");
        Check(mail.DecodeAttachmentToFile(0, copy.data()) == 0 && Read(copyPath) == attachmentText,
              "the attachment came through byte for byte");
        std::string missing = work + "/no-such-message.eml";
        // A fresh decoder reads a path that does not exist and must return a negative value.
        Check(CDecodeMAIL().DecodeMessageMAIL(missing.data()) < 0, "CDecodeMAIL reports a missing message");
    }

    CEmailUSER users;
    int userCount = 0;
    CString name, address;
    // The list has two entries, one with a display name. Entry 0 must give only the bare address.
    Check(users.AddEmailUSER("Ops Team <ops@example.org>, backup@example.org") >= 0 &&
              users.GetUserNumber(&userCount) >= 0 && userCount == 2 &&
              users.GetEmailUSER(0, &name, &address) >= 0 && address == "ops@example.org",
          "CEmailUSER parses an address list");

    CObList folders;
    CAccessFOLD nested;
    // The list holds a pointer to the stack object, and GetHead must return that same pointer.
    folders.AddTail(&nested);
    const CString folder = CString(work + "/a/b");
    // Two levels that do not exist yet must both be made by one CreateFOLDER call.
    Check(nested.CreateFOLDER(folder) == 1 && nested.IsFOLDER(folder) == 1 && folders.GetCount() == 1 &&
              folders.GetHead() == &nested,
          "CAccessFOLD in a CObList makes a folder tree");

    CTraceLogFile log;
    const std::string logBase = work + "/trace";
    // The base name plus the "log" extension gives the file trace.log read below. Every other
    // parameter is 0.
    Check(log.SetTraceLogParameters(logBase.c_str(), "log", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == 1 &&
              log.WriteToLogFile(1, "probe %d failed", 7) == 1 &&
              Read(logBase + ".log").find("probe 7 failed") != std::string::npos,
          "CTraceLogFile writes its line");

    CClientSMTP smtp;
    // Port 1 on loopback is expected to refuse the connection, which must give a negative result.
    Check(smtp.LogonSERVER("127.0.0.1", 1) < 0, "CClientSMTP reports a refused connection");

    std::printf("%s\n", failures == 0 ? "quillet_user: every check passed" : "quillet_user: checks failed");
    return failures == 0 ? 0 : 1;
}
