// The POP3 client's reply readers (status lines, STAT and LIST words, TOP and RETR bodies with their
// end line and dot-stuffing, a save compared with the file an earlier save left) fed by a server whose
// every byte comes from the fuzz input.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

// A regular file for the saves, made once per process and removed at its exit: the second save of an
// input finds what the first one left there.
char saveTarget[] = "/tmp/pop3_reply_fuzz.XXXXXX";

const char* SaveTarget() {
    static const bool made = [] {
        const int fd = ::mkstemp(saveTarget);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        std::atexit([] { (void)::unlink(saveTarget); });
        return true;
    }();
    return made ? saveTarget : "/dev/null";
}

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
    (void)client.SaveMessage(1, SaveTarget(), 0);
    (void)client.SaveMessage(1, SaveTarget(), 64);
    (void)client.SaveMessage(2, "/dev/null", 0);
    (void)client.DeleteMessage(1);
    (void)client.ResetDelete(1);
    (void)client.IsConnectionAlive();
    (void)client.GetLastServerResponse(&text);
    (void)client.ClosePOP3();
    return 0;
}
