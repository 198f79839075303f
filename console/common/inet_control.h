// The console's internet transfer control: a synchronous open-URL that returns the answer as text,
// with a request time-out, a still-executing flag and cancel. The forms' Check URL and the pager-type
// list use it; it runs on the window thread.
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
    // The error number of a request time-out.
    static constexpr int kTimeoutError = 35761;

    using QObject::QObject;
    ~InetControl() override;
    void SetRequestTimeout(int seconds);
    // Fetches `url` (http or https) as text; returns when the transfer has ended, was cancelled or
    // timed out.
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
