// CClientWHOIS (TCP port 43) and CClientFINGER (port 79): clients of the one-question text protocols.
// Each connects, sends one query line and collects the whole text answer until the server closes or
// stays silent for 15 seconds (one wait: a server that stops in the middle of a line ends the answer
// when that wait runs out, with the piece it sent). The answer holds every non-empty piece of the server's
// text, each ending in CR LF. Results: 0, or the class's negative code (constants below).
//
// Beyond the original clients: the object owns its socket, so it cannot be copied (only moved); a query
// holding CR or LF is refused unsent (it would smuggle further lines to the server); an answer stops
// growing at kMaxAnswer bytes.
#pragma once

#include "mailnet/client_ws.h"
#include "mailnet/quillet_export.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CClientWHOIS {
public:
    static constexpr unsigned kPort = 43;
    static constexpr int kTimeOut = 15;
    static constexpr int kMaxAnswer = 1 << 20;

    static constexpr int kEmptyServer = -600;
    static constexpr int kSocketFailed = -501;
    static constexpr int kConnectFailed = -506;
    static constexpr int kTimeOutFailed = -503;
    static constexpr int kNullAnswer = -504;
    static constexpr int kSendFailed = -505;
    static constexpr int kException = -510;

    CClientWHOIS();
    virtual ~CClientWHOIS();
    CClientWHOIS(const CClientWHOIS&) = delete;
    CClientWHOIS& operator=(const CClientWHOIS&) = delete;
    CClientWHOIS(CClientWHOIS&&) noexcept = default;
    CClientWHOIS& operator=(CClientWHOIS&&) noexcept = default;

    int InitializationWHOIS(unsigned long unused);
    int ConnectWHOIS(CString server);
    int CloseWHOIS();
    int QueryWHOIS(CString query, CString* answer);

    void SetDeadline(CClientWS::Clock::time_point deadline) { socket.SetDeadline(deadline); }

protected:
    int connected;
    int timeOut;
    CClientWS socket;
};

class QUILLET_API CClientFINGER {
public:
    static constexpr unsigned kPort = 79;
    static constexpr int kTimeOut = 15;

    static constexpr int kEmptyServer = -500;
    static constexpr int kSocketFailed = -501;
    static constexpr int kConnectFailed = -502;
    static constexpr int kTimeOutFailed = -503;
    static constexpr int kNullAnswer = -504;
    static constexpr int kSendFailed = -505;
    static constexpr int kException = -510;

    CClientFINGER();
    virtual ~CClientFINGER();
    CClientFINGER(const CClientFINGER&) = delete;
    CClientFINGER& operator=(const CClientFINGER&) = delete;
    CClientFINGER(CClientFINGER&&) noexcept = default;
    CClientFINGER& operator=(CClientFINGER&&) noexcept = default;

    int InitializationFINGER(unsigned long unused);
    int ConnectFINGER(CString server);
    int CloseFINGER();
    int QueryFINGER(CString query, CString* answer);

    void SetDeadline(CClientWS::Clock::time_point deadline) { socket.SetDeadline(deadline); }

protected:
    int connected;
    int timeOut;
    CClientWS socket;
};
