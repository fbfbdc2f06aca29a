#pragma once
#include "plant/linkstatus.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace plant {

using Clock = std::chrono::steady_clock;

// A delivery thread: woken by the station when a reading is appended, otherwise it polls
// the journal now and then (a writer that does not wake it is still followed). Its status
// is copied out under a lock that is never held across I/O, so the window never waits.
class Worker {
public:
    Worker();
    virtual ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void start();
    void stop();
    void wake();
    LinkStatus status() const;
    // Called from the worker's thread whenever its status changed.
    void set_status_listener(std::function<void()> listener) { listener_ = std::move(listener); }

protected:
    virtual void run() = 0;
    bool stopping() const { return stop_.load(std::memory_order_relaxed); }
    // Waits until woken, stopped, fd is ready for events (when fd >= 0) or the time passed.
    // Returns the fd's revents (0 when it was not ready).
    short wait(Clock::duration timeout, int fd = -1, short events = 0);
    void update(const std::function<void(LinkStatus &)> &change);

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int wake_fd_ = -1;
    mutable std::mutex mutex_;
    LinkStatus status_;
    std::function<void()> listener_;
};

} // namespace plant
