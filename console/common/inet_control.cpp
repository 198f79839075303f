#include "console/common/inet_control.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/inet/inet.h"

namespace watchmere {

namespace {

// One transfer: the worker fills `result` and sets `done`; the window thread owns `loop` (the wait
// of the OpenURL that started it, null when none waits) and sets `cancel`.
struct Transfer {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    bool done = false;
    kaldera::inet::FetchResult result;
    QEventLoop* loop = nullptr;

    bool Done() {
        const std::lock_guard lock(mutex);
        return done;
    }
};

}  // namespace

struct InetControl::Impl {
    struct Worker {
        std::shared_ptr<Transfer> transfer;
        std::thread thread;
    };
    // Every worker not joined yet; a cancelled one may still be ending its transfer.
    std::vector<Worker> workers;
    // The transfer that OpenURL waits for, null when none runs.
    std::shared_ptr<Transfer> current;

    // Joins the workers that have finished.
    void Reap() {
        std::erase_if(workers, [](Worker& worker) {
            if (!worker.transfer->Done()) {
                return false;
            }
            worker.thread.join();
            return true;
        });
    }
};

InetControl::~InetControl() {
    if (impl_ == nullptr) {
        return;
    }
    // Cancelled transfers end within about a second; joining keeps no thread beyond the control.
    for (Impl::Worker& worker : impl_->workers) {
        worker.transfer->cancel = true;
    }
    for (Impl::Worker& worker : impl_->workers) {
        worker.thread.join();
    }
    delete impl_;
}

void InetControl::SetRequestTimeout(int seconds) {
    timeoutSeconds_ = std::max(seconds, 1);
}

bool InetControl::StillExecuting() const {
    return impl_ != nullptr && impl_->current != nullptr;
}

void InetControl::Cancel() {
    if (!StillExecuting()) {
        return;
    }
    const std::shared_ptr<Transfer> transfer = std::exchange(impl_->current, nullptr);
    transfer->cancel = true;
    if (transfer->loop != nullptr) {
        transfer->loop->quit();
    }
}

InetResult InetControl::OpenURL(const QString& url) {
    if (impl_ == nullptr) {
        impl_ = new Impl;
    }
    Cancel();
    impl_->Reap();

    const auto timeout = std::chrono::seconds(timeoutSeconds_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto transfer = std::make_shared<Transfer>();
    kaldera::inet::RequestOptions options;
    options.connect_timeout = timeout;
    options.total_timeout = timeout;
    options.cancel = &transfer->cancel;
    // A page is read as far as the web check reads it, so an answer without end cannot fill memory.
    options.max_bytes = kaldera::inet::kMaxPageBytes;
    impl_->workers.push_back({transfer, std::thread([transfer, options, target = url.toStdString()] {
                                  kaldera::inet::FetchResult result = kaldera::inet::Get(target, options);
                                  {
                                      const std::lock_guard lock(transfer->mutex);
                                      transfer->result = std::move(result);
                                      transfer->done = true;
                                  }
                                  // Wakes the waiting OpenURL on the window thread; `loop` is only
                                  // touched there.
                                  QMetaObject::invokeMethod(
                                      QCoreApplication::instance(),
                                      [transfer] {
                                          if (transfer->loop != nullptr) {
                                              transfer->loop->quit();
                                          }
                                      },
                                      Qt::QueuedConnection);
                              })});
    impl_->current = transfer;

    QEventLoop loop;
    QTimer expiry;
    expiry.setSingleShot(true);
    QObject::connect(&expiry, &QTimer::timeout, &loop, &QEventLoop::quit);
    expiry.start(timeout);
    transfer->loop = &loop;
    if (!transfer->Done()) {
        loop.exec();
    }
    transfer->loop = nullptr;
    if (impl_->current == transfer) {
        impl_->current.reset();
    }

    InetResult answer;
    if (transfer->cancel) {
        answer.error = kCancelledError;
        return answer;
    }
    if (!transfer->Done()) {
        // The request time-out passed first: abandon the transfer; its worker is joined later.
        transfer->cancel = true;
        answer.error = kTimeoutError;
        return answer;
    }
    const std::lock_guard lock(transfer->mutex);
    if (transfer->result.ok) {
        answer.ok = true;
        answer.text = QString::fromStdString(transfer->result.body);
    } else {
        answer.error = std::chrono::steady_clock::now() >= deadline ? kTimeoutError : kFetchError;
    }
    return answer;
}

}  // namespace watchmere
