#include "base/singleinstance.h"

#include "base/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray request = QByteArrayLiteral("activate\n");
// Connecting to a unix socket answers at once (live, refused or absent); the waits only
// bound a receiver that is alive but stuck.
constexpr int connect_wait_ms = 1000;
constexpr int write_wait_ms = 1000;
constexpr int max_clients = 16;
constexpr int max_request_bytes = 64;

QString home_for_tests;

// True when path is a real folder (no link) of this user that nobody else may enter.
bool private_folder(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
           && (st.st_mode & 077) == 0;
}

bool made_private(const QByteArray &path)
{
    ::mkdir(path.constData(), 0700);
    return private_folder(path);
}

QByteArray home_folder()
{
    if (!home_for_tests.isEmpty())
        return QFile::encodeName(home_for_tests);
    // From the user's entry, not HOME: a launch through sudo may keep the caller's HOME.
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QByteArray(entry->pw_dir) : QByteArray();
}

// Where this user's receivers listen, the same for every launch of the user: the system's
// per-user runtime folder; else a folder of our own in the temp folder; and when another
// user has taken that name (the temp folder is shared), a folder in the home, which no
// other user can write. The home may be shared between machines, so that one is per host.
QString runtime_folder()
{
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray run_user = "/run/user/" + uid;
    if (private_folder(run_user))
        return QFile::decodeName(run_user);
    const QByteArray temp = QFile::encodeName(QDir::tempPath()) + "/qlx-" + uid;
    if (made_private(temp))
        return QFile::decodeName(temp);
    static QByteArray told; // once per folder, not at every look-up
    if (told != temp) {
        told = temp;
        qCWarning(lcApp) << "hand-off folder" << QFile::decodeName(temp)
                         << "is not private to this user; using one in the home folder";
    }
    const QByteArray home = home_folder();
    if (home.isEmpty())
        return QString();
    const QByteArray cache = home + "/.cache";
    ::mkdir(cache.constData(), 0700);
    const QByteArray own = cache + "/quellix-" + QSysInfo::machineHostName().toUtf8();
    if (made_private(own))
        return QFile::decodeName(own);
    return QString(); // no private place at all: no hand-off rather than a foreign one
}

// The display this launch shows its window on: two launches on different displays (two
// seats, a remote session) each get a receiver. The screen number of an X display does
// not count (":0" and ":0.0" are one display).
QByteArray display_identity()
{
    QString x11 = qEnvironmentVariable("DISPLAY");
    static const QRegularExpression screen(QStringLiteral("\\.\\d+$"));
    x11.remove(screen);
    return "x11=" + x11.toUtf8() + "\nwayland=" + qEnvironmentVariable("WAYLAND_DISPLAY").toUtf8();
}

// What one receiver is for: this user (also in the folder, which is the user's own), the
// display, and config.ini by its location with links resolved, so that every launch that
// would use the same file finds the same receiver (the file may not exist yet).
QByteArray receiver_identity(const QString &config_file)
{
    const QFileInfo file(config_file);
    QString location = file.canonicalFilePath();
    if (location.isEmpty()) {
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        location = (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/')
                   + file.fileName();
    }
    return "user=" + QByteArray::number(::getuid()) + '\n' + display_identity() + "\nconfig="
           + QFile::encodeName(location);
}

// A name in the runtime folder for identity and what: a hash, since a path may hold any
// character and be longer than a socket's name may be.
QString runtime_name(const QString &folder, const QByteArray &identity, const char *what)
{
    const QByteArray hash =
        QCryptographicHash::hash(identity + '\n' + what, QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/qlx-") + QString::fromLatin1(hash.left(32));
}

// The peer of a connected local socket runs as this user.
bool same_user(const QLocalSocket &socket)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length)
               == 0
           && length == sizeof peer && peer.uid == ::getuid();
}

// A connection to a live receiver of this user under name; false when none answers.
bool connect_to_receiver(QLocalSocket &socket, const QString &name)
{
    socket.connectToServer(name);
    if (!socket.waitForConnected(connect_wait_ms))
        return false;
    if (!same_user(socket)) {
        qCWarning(lcApp) << "hand-off socket" << name << "belongs to another user";
        socket.abort();
        return false;
    }
    return true;
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::set_home_for_tests(const QString &home) { home_for_tests = home; }

QString SingleInstance::server_name_for(const QString &config_file)
{
    const QString folder = runtime_folder();
    if (folder.isEmpty())
        return QString();
    return runtime_name(folder, receiver_identity(config_file), "socket");
}

std::unique_ptr<QLockFile> SingleInstance::claim(const QString &config_file)
{
    const QString folder = runtime_folder();
    auto lock = std::make_unique<QLockFile>(
        folder.isEmpty() ? QString()
                         : runtime_name(folder, receiver_identity(config_file), "claim")
                               + QStringLiteral(".lock"));
    if (folder.isEmpty())
        return lock;
    // Held for as long as the receiver runs: never stale by age, only when its process is gone.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    return nullptr;
}

bool SingleInstance::activate_running(const QString &config_file)
{
    const QString name = server_name_for(config_file);
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    if (!connect_to_receiver(socket, name))
        return false;
    qCInfo(lcApp) << "running receiver found:" << name;
    // Handed over once it has left this process; the receiver acts on it in its own
    // event loop, and this launch does not wait for that.
    if (socket.write(request) != request.size())
        return false;
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(write_wait_ms))
            return false;
    socket.disconnectFromServer();
    return true;
}

QString SingleInstance::server_name() const
{
    return server ? server->fullServerName() : QString();
}

bool SingleInstance::listen(const QString &config_file)
{
    const QString name = server_name_for(config_file);
    if (server && server->fullServerName() == name)
        return true;
    delete server;
    server = nullptr;
    if (name.isEmpty())
        return false;

    // Connect first: a listen would take the name over from a live receiver.
    {
        QLocalSocket probe;
        if (connect_to_receiver(probe, name)) {
            probe.abort();
            qCInfo(lcApp) << "another receiver listens as" << name;
            return false;
        }
    }
    // Nobody answered: whatever socket file is left there is from a program that ended.
    QLocalServer::removeServer(name);

    auto *candidate = new QLocalServer(this);
    candidate->setSocketOptions(QLocalServer::UserAccessOption);
    candidate->setMaxPendingConnections(max_clients);
    if (!candidate->listen(name)) {
        qCWarning(lcApp) << "cannot listen as" << name << candidate->errorString();
        delete candidate;
        return false;
    }
    server = candidate;
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::accept_connections);
    return true;
}

void SingleInstance::accept_connections()
{
    while (QLocalSocket *client = server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        if (!same_user(*client)) {
            qCWarning(lcApp) << "hand-off request from another user refused";
            client->abort();
            client->deleteLater();
            continue;
        }
        connect(client, &QLocalSocket::readyRead, this, [this, client] { read_from(client); });
        if (client->bytesAvailable() > 0)
            read_from(client);
    }
}

void SingleInstance::read_from(QLocalSocket *client)
{
    while (client->canReadLine()) {
        const QByteArray line = client->readLine(max_request_bytes + 1);
        if (line != request) {
            client->abort(); // not one of ours: nothing more is read from it
            return;
        }
        emit activation_requested();
    }
    if (client->bytesAvailable() > max_request_bytes)
        client->abort();
}
