// CClientSMTP: the SMTP client of Quillet. Logs on (greeting, HELO), names the sender and the
// receivers, opens the body with DATA, passes the body through as given (the caller dot-stuffs it),
// ends it and logs off with QUIT. Writes no log; every operation returns 0 or a -2xx code.
//
// Replies are read to their last line (a multi-line "250-...", "250 ..." reply is one reply), within
// 20 seconds for the whole reply. Sender and receiver addresses holding CR or LF are refused with the
// command's failure code, and nothing is sent: they would inject commands.
#pragma once

#include "mailnet/client_ws.h"
#include "mailnet/quillet_export.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CClientSMTP {
public:
    // States.
    static constexpr int kNotConnected = 100;
    static constexpr int kLoggedOn = 101;
    static constexpr int kInData = 102;

    CClientSMTP();
    virtual ~CClientSMTP();
    CClientSMTP(const CClientSMTP&) = delete;
    CClientSMTP& operator=(const CClientSMTP&) = delete;
    // Moving hands the connection over; the source is left not connected, so its destructor sends no
    // QUIT on a socket it no longer holds. Assigning onto a connected object logs that one off first.
    CClientSMTP(CClientSMTP&& other) noexcept;
    CClientSMTP& operator=(CClientSMTP&& other) noexcept;

    int LogonSERVER(CString server, unsigned int port);
    int LogoffSERVER();
    int GetLastServerErrorMessage(CString* text);
    int SendMailUserFROM(CString& from);
    int SendMailUserTO(CString& to);
    int SendMailUserCC(CString& cc);
    int SendMailUserBCC(CString& bcc);
    int SendMailMessageContentBegin();
    int SendMailMessageContent(CString* content);
    int SendMailMessageContent(const char* content, int len);
    int SendMailMessageContentEnd();

    // A time budget for everything the object does on the network from now on (see CClientWS).
    void SetDeadline(CClientWS::Clock::time_point deadline) { socket.SetDeadline(deadline); }
    void ClearDeadline() { socket.ClearDeadline(); }

protected:
    int state;
    CString lastServerError;
    CClientWS socket;

private:
    int SendCommand(unsigned short id, CString arg);
    int GetResponse(unsigned int code);
};
