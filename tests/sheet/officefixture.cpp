#include "officefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <cstddef>
#include <cstring>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The UNO runtime keeps its type descriptions (those of the generated headers too), bootstrap
// data and bridge caches until the process ends; LeakSanitizer is told so (unused without it).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libuno_sal\nleak:libuno_cppu\nleak:libuno_cppuhelper\nleak:libunoidllo\nleak:libbinaryurplo\n"
           "leak:cppu_detail_getUnoType\n";
}

namespace {

// An X connection set-up on the display's local socket (the abstract one first, as Xlib
// does): true once the server answers it with success.
bool display_answers(int display)
{
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(display);
    for (const bool abstract : {true, false}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.constData(), size_t(path.size()));
        const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
        timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Little-endian, protocol 11.0, no authorisation.
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        unsigned char status = 0;
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0
                        && ::write(fd, setup, sizeof setup) == ssize_t(sizeof setup) && ::read(fd, &status, 1) == 1
                        && status == 1;
        ::close(fd);
        if (ok)
            return true;
    }
    return false;
}

} // namespace

OfficeFixture::~OfficeFixture()
{
    kill_offices();
    if (xvfb_.state() != QProcess::NotRunning) {
        xvfb_.terminate();
        xvfb_.waitForFinished(5000);
    }
}

QString OfficeFixture::start()
{
    if (calc::find_soffice().isEmpty())
        return QStringLiteral("LibreOffice is not installed");
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return QStringLiteral("Xvfb is not installed");
    if (!dir_.isValid())
        return QStringLiteral("no temporary folder");
    // The server picks a free display itself (-displayfd), so no number another test holds is
    // taken. -noreset: by default the server resets when its last client leaves (an office
    // that quit between two tests), building its keyboard map again with xkbcomp; on a loaded
    // machine a client arriving then (the next office) was refused "Can't open display".
    xvfb_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x1024x24")});
    QByteArray display;
    while (xvfb_.waitForStarted() && !display.endsWith('\n') && xvfb_.waitForReadyRead(30000))
        display += xvfb_.readAllStandardOutput();
    bool number = false;
    const int n = display.trimmed().toInt(&number);
    if (!number)
        return QStringLiteral("Xvfb gave no display");
    // Written once it listens; its answer to a client is awaited all the same, before any
    // office is started on it.
    QElapsedTimer waited;
    waited.start();
    while (!display_answers(n)) {
        if (xvfb_.state() == QProcess::NotRunning || waited.elapsed() > 30000)
            return QStringLiteral("Xvfb display :%1 does not answer").arg(n);
        QThread::msleep(20);
    }
    qputenv("DISPLAY", ":" + QByteArray::number(n));
    options_.pipe = QStringLiteral("qlxtest-%1").arg(QCoreApplication::applicationPid());
    options_.profile_url = QStringLiteral("file://") + dir_.filePath(QStringLiteral("profile"));
    options_.start_ms = 60000;
    return QString();
}

QList<qint64> OfficeFixture::office_processes(const QByteArray &name) const
{
    QList<qint64> pids;
    if (!dir_.isValid())
        return pids;
    const QByteArray marker = dir_.path().toUtf8();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = cmdline.readAll();
        if (line.contains(marker) && (name.isEmpty() || line.split('\0').value(0).endsWith(name)))
            pids << pid;
    }
    return pids;
}

void OfficeFixture::kill_offices()
{
    for (int round = 0; round < 50; ++round) {
        const QList<qint64> pids = office_processes();
        if (pids.isEmpty())
            return;
        for (qint64 pid : pids)
            ::kill(pid_t(pid), SIGKILL);
        QTest::qWait(100);
    }
}
