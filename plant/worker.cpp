#include "plant/worker.h"

#include <QCoreApplication>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plant {

QString describe(LinkError kind, const QString &detail)
{
    const char *head = nullptr;
    switch (kind) {
    case LinkError::None: return QString();
    case LinkError::Unreachable: head = QT_TRANSLATE_NOOP("PlantLink", "The server cannot be reached."); break;
    case LinkError::Authentication: head = QT_TRANSLATE_NOOP("PlantLink", "The server refused the user name or password."); break;
    case LinkError::Tls: head = QT_TRANSLATE_NOOP("PlantLink", "The secure connection (TLS) failed: check the TLS mode and the CA file."); break;
    case LinkError::NotRegistered: head = QT_TRANSLATE_NOOP("PlantLink", "This station is not registered in the plant database for this user."); break;
    case LinkError::Refused: head = QT_TRANSLATE_NOOP("PlantLink", "The server refused the data."); break;
    case LinkError::Timeout: head = QT_TRANSLATE_NOOP("PlantLink", "The server did not answer in time."); break;
    case LinkError::Password: head = QT_TRANSLATE_NOOP("PlantLink", "The password file cannot be used."); break;
    case LinkError::Journal: head = QT_TRANSLATE_NOOP("PlantLink", "The station's journal cannot be read."); break;
    case LinkError::Other: head = QT_TRANSLATE_NOOP("PlantLink", "The connection failed."); break;
    }
    const QString text = QCoreApplication::translate("PlantLink", head);
    return detail.isEmpty() ? text : text + QLatin1Char(' ') + detail;
}

Worker::Worker() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Worker::~Worker()
{
    stop();
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

void Worker::start()
{
    stop_ = false;
    thread_ = std::thread([this] { run(); });
}

void Worker::stop()
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    wake();
    thread_.join();
}

void Worker::wake()
{
    const uint64_t one = 1;
    // A full counter still wakes the thread: nothing to do about EAGAIN.
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

short Worker::wait(Clock::duration timeout, int fd, short events)
{
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, events, 0}};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    const int n = ::poll(fds, fd >= 0 ? 2 : 1, ms < 0 ? 0 : int(ms));
    if (n > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
    }
    return n > 0 && fd >= 0 ? fds[1].revents : 0;
}

LinkStatus Worker::status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void Worker::update(const std::function<void(LinkStatus &)> &change)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(status_);
    }
    if (listener_)
        listener_();
}

} // namespace plant
