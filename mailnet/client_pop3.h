// CClientPOP3: the POP3 client of Quillet. Logs on to a mailbox (USER/PASS on port 110), counts, sizes,
// reads the top of, saves, deletes and undeletes messages, and closes with QUIT. Every operation
// returns 0 or a -1xx code and writes one line beginning "POP3:: " on each failure (to the library's
// diagnostic log; to the plug-in's trace log in the plug-in build, see pop3_dialect.h).
//
// Beyond the original class: the object owns its socket (no copies; moves hand it over); user names
// and passwords holding CR or LF are refused (they would inject commands); a save reads the whole
// message whatever becomes of its file (byte limit, refusal, failed write or open, a file that already
// holds the same message, which is then left untouched), so the session stays in step; a connection
// closed before the end line of RETR or TOP is an error (kMessageCut), and a file the cut save has
// changed is removed; TOP's text is bounded (kMaxTopText); no log line carries the password.
#pragma once

#include "mailnet/client_ws.h"
#include "mailnet/quillet_export.h"
#include "platform/base/wintypes.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CClientPOP3 {
public:
    static constexpr int kNotConnected = 100;
    static constexpr int kConnected = 101;
    static constexpr int kLoggedOn = 102;
    static constexpr unsigned kPort = 110;
    static constexpr int kReplyBufferSize = 5120;
    static constexpr int kReplyWaitSec = 60;
    // The connection closed before the end line of a RETR or TOP reply (beside the codes -100..-122).
    static constexpr int kMessageCut = -123;
    // The most text GetMessageTop keeps: a longer answer fails with -121, so a server that never sends
    // the end line cannot make the caller's memory grow without limit.
    static constexpr int kMaxTopText = 64 << 20;
    // Message posted to the notify thread for each line saved (wParam 0, lParam = bytes so far).
    static constexpr UINT kSaveProgressMessage = 0x0400 + 1010;

    // `hNotify`: the id of a message-queue thread (platform/kernel) that receives save progress, or 0.
    explicit CClientPOP3(DWORD hNotify = 0);
    virtual ~CClientPOP3();
    CClientPOP3(const CClientPOP3&) = delete;
    CClientPOP3& operator=(const CClientPOP3&) = delete;
    // Moving hands the session over; the source is left not connected, so its destructor sends no QUIT
    // (and logs no failure) on a socket it no longer holds. Assigning onto a connected object closes
    // its own session first.
    CClientPOP3(CClientPOP3&& other) noexcept;
    CClientPOP3& operator=(CClientPOP3&& other) noexcept;

    int ConnectPOP3(const char* server, const char* user, const char* pass);
    int ConnectPOP3(const char* server);
    int ReConnectPOP3();
    int ClosePOP3();
    int AbortClosePOP3();
    int CheckUserAccount(const char* user);
    int CheckUserPassword(const char* pass);
    int IsConnectionAlive();
    // The count of STAT and the size of LIST: digits alone in the reply (RFC 1939); a word that is no
    // such number ("x", "-3", "12abc", one beyond the range) is a failure (-111, -112) with the reply
    // logged, never a count or size of 0.
    int GetMessageNumber(int* count);
    int GetMessageSize(int n, long* size);
    int DeleteMessage(int n);
    int ResetDelete(int n);
    int SaveMessage(int n, const char* file, long maxBytes);
    int GetMessageTop(int n, int lines, CString* text);
    int GetLastServerResponse(CString* text);
    // Called before each line of a save with the bytes written so far; anything but 1 stops the writing.
    virtual int OnSaveMessage(long bytes);

    // A time budget for everything the object does on the network from now on (see CClientWS).
    void SetDeadline(CClientWS::Clock::time_point deadline) { socket.SetDeadline(deadline); }
    void ClearDeadline() { socket.ClearDeadline(); }

protected:
    int SendCommand(CString& command);
    int GetResponseCode(char* buf, int size, int timeoutSec);
    int ReceiveData(char* buf, int size, int timeoutSec);
    int IsUserAccountLocked(char* reply);

    int state;
    DWORD notifyWindow;
    CString server;
    CString user;
    CString password;
    CString lastResponse;
    CClientWS socket;

private:
    // The frame shared by the commands of a logged-on session: state check, reconnect, drain, send,
    // first reply line into `reply`. `sendFailure` / `replyFailure`: the operation's codes (0 passes the
    // underlying code on).
    int RunSessionCommand(const char* operation, const CString& command, int sendFailure, int replyFailure,
                          char* reply, int replySize);
    int ReadReply(char* buf, int size, int timeoutSec, bool judge);
};
