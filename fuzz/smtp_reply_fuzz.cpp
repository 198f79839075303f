// The SMTP client's reply reader (codes, multi-line replies to their last line, refused-reply text)
// fed by a server whose every byte comes from the fuzz input.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fuzz/quillet_reply_peer.h"
#include "mailnet/client_smtp.h"

namespace {

class FuzzSmtp : public CClientSMTP {
public:
    explicit FuzzSmtp(int fd) {
        socket.Attach(fd);
        state = kLoggedOn;
        SetDeadline(CClientWS::Clock::now() + std::chrono::seconds(5));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quillet::fuzz::ReplyPeer peer(data, size);
    FuzzSmtp client(peer.TakeClient());
    CString from("from@example.org"), to("to@example.org"), error;
    (void)client.SendMailUserFROM(from);
    (void)client.SendMailUserTO(to);
    (void)client.SendMailUserCC(to);
    (void)client.SendMailUserBCC(to);
    if (client.SendMailMessageContentBegin() == 0) {
        (void)client.SendMailMessageContent("Subject: fuzz\r\n\r\nbody", 0);
        (void)client.SendMailMessageContentEnd();
    }
    (void)client.GetLastServerErrorMessage(&error);
    (void)client.LogoffSERVER();
    return 0;
}
