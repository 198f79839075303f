/*
 * Runs one MX lookup on its own message thread. Run posts WM_QUERY_DNS to itself before entering
 * the loop, so the query is the first message handled. OnQueryDNS then sets either count_ or
 * failed_ and signals done_, and the loop waits for WM_QUIT_QUERY. A process-wide atomic counts
 * workers from construction to destruction. The client is either handed to the checker through
 * TakeClient or, once the worker is abandoned, deleted by the destructor.
 */
#include "mailnet/dns_query_thread.h"

#include <new>

#include "mailnet/library_log.h"

namespace {

constexpr int kTypeMX = 15;
constexpr int kClassIN = 1;

// Raised in every constructor and lowered in every destructor, so it also counts abandoned workers
// still finishing on their own.
std::atomic<int> g_liveWorkers{0};

}  // namespace

CQueryDNSTrd::CQueryDNSTrd() {
    g_liveWorkers.fetch_add(1);
}

CQueryDNSTrd::~CQueryDNSTrd() {
    // Without Abandon the checker has taken the client and client_ is null; deleting here only
    // when abandoned keeps the checker's result alive.
    if (abandoned_.load() != 0) {
        delete client_;
    }
    g_liveWorkers.fetch_sub(1);
}

int CQueryDNSTrd::LiveWorkers() {
    return g_liveWorkers.load();
}

bool CQueryDNSTrd::SetQueryTarget(CString server, CString domain) {
    server_ = std::move(server);
    domain_ = std::move(domain);
    return true;
}

// Nulls client_ as it hands the pointer over, so this object no longer refers to the client it
// gave away.
CClientDNS* CQueryDNSTrd::TakeClient() {
    CClientDNS* taken = client_;
    client_ = nullptr;
    return taken;
}

bool CQueryDNSTrd::InitInstance() {
    return true;
}

int CQueryDNSTrd::Run() {
    (void)PostThreadMessage(WM_QUERY_DNS, 0, 0);
    return MessageThread::Run();
}

int CQueryDNSTrd::ExitInstance() {
    return MessageThread::ExitInstance();
}

void CQueryDNSTrd::OnThreadMessage(UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
    switch (message) {
        case WM_QUERY_DNS:
            OnQueryDNS();
            break;
        case WM_QUIT_QUERY:
            OnQuitQuery();
            break;
        default:
            break;
    }
}

void CQueryDNSTrd::OnQueryDNS() {
    // Nothing may escape: an exception would end the thread and delete this object while the checker
    // still waits on its event.
    try {
        // Created on the worker thread inside the try, so a failed allocation becomes failed_
        // rather than an exception that ends the thread.
        if (client_ == nullptr) {
            client_ = new CClientDNS;
        }
        (void)client_->InitializationDNS(60);
        // A default time point means no deadline was set, and the client keeps the wait given to
        // InitializationDNS.
        if (deadline_ != CClientWS::Clock::time_point{}) {
            client_->SetDeadline(deadline_);
        }
        if (client_->ConnectDNS(server_) != 0) {
            WriteLibraryLog("Connection DNS [%s] Fail !\n", server_.GetString());
            failed_ = 1;
        } else {
            // Only the record lists decide; the query results themselves are not looked at.
            int answers = 0;
            (void)client_->QueryDNS(domain_, kTypeMX, kClassIN, 0);
            (void)client_->GetAnswerRecordNumber(&answers);
            // With no answer record, the query is repeated once with the last argument set to 1.
            if (answers == 0) {
                (void)client_->QueryDNS(domain_, kTypeMX, kClassIN, 1);
                (void)client_->GetAnswerRecordNumber(&answers);
            }
            int authority = 0;
            (void)client_->GetAuthorityRecordNumber(&authority);
            // Example: 0 answers but 2 authority records gives count 0 and success; 0 of both
            // marks this server's attempt as failed.
            if (answers > 0) {
                count_ = answers;
            } else if (authority > 0) {
                count_ = 0;  // the domain exists but names no mail exchanger
            } else {
                failed_ = 1;
            }
        }
    } catch (...) {
        failed_ = 1;
    }
    // Reached on every path, including caught exceptions, so the checker's wait ends as soon as
    // the attempt does.
    done_.Set();
}

void CQueryDNSTrd::OnQuitQuery() {
    kaldera::kernel::PostQuitMessage(0);
}
