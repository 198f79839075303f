// The console's internet transfer control: a synchronous open-URL that returns the answer as text,
// with a request time-out, a still-executing flag and cancel. The forms' Check URL and the pager-type
// list use it; it runs on the window thread.
//
// OpenURL runs the transfer on a worker thread and processes the window's events while it waits, so
// a handler that runs meanwhile can ask StillExecuting() and call Cancel(). Starting a transfer while
// another one waits cancels the earlier one. The control must not be destroyed while OpenURL waits.
#pragma once

#include <QObject>
#include <QString>

namespace watchmere {

struct InetResult {
    bool ok = false;  // false: `error` holds the control's error number
    int error = 0;
    QString text;  // the body as text (UTF-8)
};

class InetControl : public QObject {
    Q_OBJECT
public:
    // The error number of a request time-out: no complete answer within the request time-out.
    static constexpr int kTimeoutError = 35761;
    // Any other failed transfer: a URL that is not http or https, a refused or broken connection.
    // An HTTP error status is an answer, not a failure: its body is the text.
    static constexpr int kFetchError = 35750;
    // The transfer was cancelled (Cancel, or a newer OpenURL) before it ended.
    static constexpr int kCancelledError = 35751;

    using QObject::QObject;
    ~InetControl() override;
    // The request time-out in seconds (at least 1) of the next OpenURL; 60 until set.
    void SetRequestTimeout(int seconds);
    // Fetches `url` (http or https) as text; returns when the transfer has ended, was cancelled or
    // timed out. Of a longer page the first kaldera::inet::kMaxPageBytes bytes are the text, as the
    // web check reads it.
    InetResult OpenURL(const QString& url);
    bool StillExecuting() const;
    // Cancels a transfer that is still running (no effect when none is).
    void Cancel();

private:
    struct Impl;
    Impl* impl_ = nullptr;
    int timeoutSeconds_ = 60;
};

}  // namespace watchmere
