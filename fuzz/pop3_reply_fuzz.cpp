// The POP3 client's reply readers (status lines, STAT and LIST words, TOP and RETR bodies with their
// end line and dot-stuffing) fed by a server whose every byte comes from the fuzz input.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fuzz/quillet_reply_peer.h"
#include "mailnet/client_pop3.h"

namespace {

class FuzzPop3 : public CClientPOP3 {
public:
    explicit FuzzPop3(int fd) {
        socket.Attach(fd);
        state = kLoggedOn;
        user = "fuzz";
        SetDeadline(CClientWS::Clock::now() + std::chrono::seconds(5));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quillet::fuzz::ReplyPeer peer(data, size);
    FuzzPop3 client(peer.TakeClient());
    int count = 0;
    long bytes = 0;
    CString text;
    (void)client.GetMessageNumber(&count);
    (void)client.GetMessageSize(1, &bytes);
    (void)client.GetMessageTop(1, 2, &text);
    (void)client.SaveMessage(1, "/dev/null", 0);
    (void)client.SaveMessage(2, "/dev/null", 64);
    (void)client.DeleteMessage(1);
    (void)client.ResetDelete(1);
    (void)client.IsConnectionAlive();
    (void)client.GetLastServerResponse(&text);
    (void)client.ClosePOP3();
    return 0;
}
