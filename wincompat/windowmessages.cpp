#include "wincompat/windowmessages.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A message on the wire: message number, wParam, lParam, big-endian.
constexpr int wire_size = 4 + 8 + 8;
// Connecting to a unix socket answers at once (live, refused or absent); the wait only
// bounds a listener that is alive but stuck.
constexpr int connect_wait_ms = 1000;
constexpr int write_wait_ms = 1000;
constexpr int max_clients = 16;

// True when path is a real folder (no link) of this user that nobody else may enter.
bool private_folder(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
           && (st.st_mode & 077) == 0;
}

// Where this user's windows listen. It depends on the user alone, not on the environment
// (a launch through sudo has no XDG_RUNTIME_DIR, one from the desktop has), and no other
// user can place a socket there: the system's per-user runtime folder, else a folder of
// our own in the temp folder, made private and checked.
QString runtime_folder()
{
    const uid_t uid = ::getuid();
    const QByteArray run_user = "/run/user/" + QByteArray::number(uid);
    if (private_folder(run_user))
        return QString::fromLocal8Bit(run_user);
    const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/qlx-" + QByteArray::number(uid);
    ::mkdir(own.constData(), 0700);
    if (private_folder(own))
        return QString::fromLocal8Bit(own);
    return QString(); // taken by someone else: no hand-off rather than a foreign one
}

} // namespace

QString window_server_name(const QString &class_name, const QString &title)
{
    // Titles may hold any character (slashes, Chinese): the name carries a hash of them.
    const QByteArray key = class_name.toUtf8() + '\n' + title.toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    const QString folder = runtime_folder();
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/qlx-window-%1-%2")
                                  .arg(::getuid())
                                  .arg(QString::fromLatin1(hash.left(24)));
}

HWND FindWindowW(const QString &class_name, const QString &title)
{
    HWND found;
    auto socket = std::make_shared<QLocalSocket>();
    const QString name = window_server_name(class_name, title);
    if (name.isEmpty())
        return found;
    socket->connectToServer(name);
    if (socket->waitForConnected(connect_wait_ms)) {
        found.link = socket;
        found.server_name = name;
    }
    return found;
}

bool PostMessageW(const HWND &window, unsigned int message, quintptr wparam, qintptr lparam)
{
    if (!window.link || window.link->state() != QLocalSocket::ConnectedState)
        return false;
    QByteArray wire;
    QDataStream out(&wire, QIODevice::WriteOnly);
    out << quint32(message) << quint64(wparam) << qint64(lparam);
    QLocalSocket &socket = *window.link;
    if (socket.write(wire) != wire.size())
        return false;
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(write_wait_ms))
            return false;
    socket.disconnectFromServer();
    return true;
}

WindowMessageServer::WindowMessageServer(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<MSG>();
}

WindowMessageServer::~WindowMessageServer() = default;

QString WindowMessageServer::server_name() const
{
    return server ? server->fullServerName() : QString();
}

bool WindowMessageServer::listen(const QString &class_name, const QString &title)
{
    const QString name = window_server_name(class_name, title);
    if (server && server->fullServerName() == name)
        return true;
    delete server;
    server = nullptr;
    if (name.isEmpty())
        return false;

    // Connect first: a listen would take the name over from a live window.
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(connect_wait_ms)) {
            probe.abort();
            qDebug() << "window messages: another window listens as" << name;
            return false;
        }
    }
    // Nobody answered: whatever socket file is left there is from a program that ended.
    QLocalServer::removeServer(name);

    auto *candidate = new QLocalServer(this);
    candidate->setSocketOptions(QLocalServer::UserAccessOption);
    candidate->setMaxPendingConnections(max_clients);
    if (!candidate->listen(name)) {
        qDebug() << "window messages: cannot listen as" << name << candidate->errorString();
        delete candidate;
        return false;
    }
    server = candidate;
    connect(server, &QLocalServer::newConnection, this, &WindowMessageServer::accept_connections);
    return true;
}

void WindowMessageServer::accept_connections()
{
    while (QLocalSocket *client = server->nextPendingConnection()) {
        connect(client, &QLocalSocket::readyRead, this, [this, client] { read_from(client); });
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        if (client->bytesAvailable() > 0)
            read_from(client);
    }
}

void WindowMessageServer::read_from(QLocalSocket *client)
{
    while (client->bytesAvailable() >= wire_size) {
        QDataStream in(client->read(wire_size));
        quint32 number = 0;
        quint64 wparam = 0;
        qint64 lparam = 0;
        in >> number >> wparam >> lparam;
        MSG message;
        message.message = number;
        message.wParam = quintptr(wparam);
        message.lParam = qintptr(lparam);
        emit message_received(message);
    }
}
