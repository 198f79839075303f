#include "mailnet/whois_client.h"

#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

// What differs between the two clients.
struct Protocol {
    unsigned port;
    int emptyServer;
    int connectFailed;
};

constexpr Protocol kWhois{CClientWHOIS::kPort, CClientWHOIS::kEmptyServer, CClientWHOIS::kConnectFailed};
constexpr Protocol kFinger{CClientFINGER::kPort, CClientFINGER::kEmptyServer, CClientFINGER::kConnectFailed};

// The codes both clients share, declared once with the WHOIS client.
constexpr int kSocketFailed = CClientWHOIS::kSocketFailed;
constexpr int kTimeOutFailed = CClientWHOIS::kTimeOutFailed;
constexpr int kNullAnswer = CClientWHOIS::kNullAnswer;
constexpr int kSendFailed = CClientWHOIS::kSendFailed;
constexpr int kException = CClientWHOIS::kException;
static_assert(kSocketFailed == CClientFINGER::kSocketFailed &&
              kTimeOutFailed == CClientFINGER::kTimeOutFailed && kNullAnswer == CClientFINGER::kNullAnswer &&
              kSendFailed == CClientFINGER::kSendFailed && kException == CClientFINGER::kException);
constexpr int kLineBuffer = 512;

int CloseQuery(CClientWS& socket, int& connected) {
    socket.Close();
    connected = 0;
    return 0;
}

int ConnectQuery(CClientWS& socket, int& connected, int timeOut, const CString& server,
                 const Protocol& protocol) {
    try {
        if (server.IsEmpty()) {
            return protocol.emptyServer;
        }
        if (connected) {
            CloseQuery(socket, connected);
        }
        if (!socket.Create(AF_INET, SOCK_STREAM)) {
            return kSocketFailed;
        }
        if (!socket.Connect(server, protocol.port)) {
            socket.Close();
            return protocol.connectFailed;
        }
        // The option takes milliseconds; the line waits poll with the same value as seconds first.
        if (!socket.SetReceiveTimeOut(timeOut)) {
            socket.Close();
            return kTimeOutFailed;
        }
        connected = 1;
        return 0;
    } catch (...) {
        return kException;
    }
}

// Appends every non-empty piece of `text` between CRs and LFs, each with CR LF.
void AppendPieces(const char* text, std::string& answer) {
    while (*text != '\0') {
        size_t piece = std::strcspn(text, "\r\n");
        if (piece > 0) {
            answer.append(text, piece);
            answer += "\r\n";
        }
        text += piece;
        text += std::strspn(text, "\r\n");
    }
}

int RunQuery(CClientWS& socket, int timeOut, const CString& query, CString* answer) {
    try {
        if (answer == nullptr) {
            return kNullAnswer;
        }
        answer->Empty();
        if (query.FindOneOf("\r\n") >= 0) {
            return kSendFailed;
        }
        CString line;
        line.Format("%s\r\n", query.GetString());
        if (socket.SendAll(line.GetString(), line.GetLength(), 0) != line.GetLength()) {
            return kSendFailed;
        }
        std::string text;
        char buffer[kLineBuffer];
        while (text.size() < static_cast<size_t>(CClientWHOIS::kMaxAnswer)) {
            int got = socket.ReceiveLine(buffer, sizeof buffer, timeOut);
            if (got <= 0) {
                break;  // closed, silent for the time-out, or an error: the answer is what came
            }
            buffer[got] = '\0';
            AppendPieces(buffer, text);
            // A piece that is neither a whole line nor a full buffer was ended by the wait running out,
            // by the server's close or by an error: the server has stopped, and a second wait for a
            // next line would only hold the query as long again.
            if (buffer[got - 1] != '\n' && got < kLineBuffer - 1) {
                break;
            }
        }
        *answer = CString(std::move(text));
        return 0;
    } catch (...) {
        return kException;
    }
}

}  // namespace

CClientWHOIS::CClientWHOIS() : connected(0), timeOut(kTimeOut) {}

CClientWHOIS::~CClientWHOIS() {
    CloseWHOIS();
    InitializationWHOIS(0);
}

int CClientWHOIS::InitializationWHOIS(unsigned long /*unused*/) {
    timeOut = kTimeOut;
    return 0;
}

int CClientWHOIS::ConnectWHOIS(CString server) {
    return ConnectQuery(socket, connected, timeOut, server, kWhois);
}

int CClientWHOIS::CloseWHOIS() {
    return CloseQuery(socket, connected);
}

int CClientWHOIS::QueryWHOIS(CString query, CString* answer) {
    return RunQuery(socket, timeOut, query, answer);
}

CClientFINGER::CClientFINGER() : connected(0), timeOut(kTimeOut) {}

CClientFINGER::~CClientFINGER() {
    CloseFINGER();
    InitializationFINGER(0);
}

int CClientFINGER::InitializationFINGER(unsigned long /*unused*/) {
    timeOut = kTimeOut;
    return 0;
}

int CClientFINGER::ConnectFINGER(CString server) {
    return ConnectQuery(socket, connected, timeOut, server, kFinger);
}

int CClientFINGER::CloseFINGER() {
    return CloseQuery(socket, connected);
}

int CClientFINGER::QueryFINGER(CString query, CString* answer) {
    return RunQuery(socket, timeOut, query, answer);
}
