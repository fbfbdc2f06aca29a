#pragma once

// Finding a running program's top-level window and posting it a message, as the
// single-instance hand-off expects of the Windows user interface. Here a window that
// wants to be found listens on a per-user local socket named after its window class and
// title (WindowMessageServer); FindWindowW connects to it, PostMessageW sends the
// message over that connection, and the listening side hands it to the window as a
// native message of type "windows_generic_MSG".

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>

class QLocalServer;
class QLocalSocket;

constexpr unsigned int WM_USER = 0x0400;

// The part of a native window message that travels between processes.
struct MSG {
    void *hwnd = nullptr;
    unsigned int message = 0;
    quintptr wParam = 0;
    qintptr lParam = 0;
};
Q_DECLARE_METATYPE(MSG)

// A found window: the open connection to its listener. Null when nothing was found.
class HWND
{
public:
    HWND() = default;
    explicit operator bool() const { return static_cast<bool>(link); }
    QString name() const { return server_name; }

private:
    friend HWND FindWindowW(const QString &, const QString &);
    friend bool PostMessageW(const HWND &, unsigned int, quintptr, qintptr);
    std::shared_ptr<QLocalSocket> link;
    QString server_name;
};

// The socket name under which a window of this class and exact title listens; it holds
// the user's id, so one user never reaches another user's window.
QString window_server_name(const QString &class_name, const QString &title);

// Looks for a listening top-level window of class_name with exactly this title.
HWND FindWindowW(const QString &class_name, const QString &title);

// Sends the message to the found window and returns once it has left this process
// (the receiver handles it later in its own event loop). False when it could not be sent.
bool PostMessageW(const HWND &window, unsigned int message, quintptr wparam, qintptr lparam);

// The receiving side: listens under the window's class and current title and emits
// every well-formed message it is sent.
class WindowMessageServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(WindowMessageServer)

public:
    explicit WindowMessageServer(QObject *parent = nullptr);
    ~WindowMessageServer() override;

    // Stops listening under the old title and listens under the new one. False when
    // another live window already owns that name (it is left alone) or listening failed.
    bool listen(const QString &class_name, const QString &title);
    QString server_name() const;

signals:
    void message_received(const MSG &message);

private:
    void accept_connections();
    void read_from(QLocalSocket *client);

    QLocalServer *server = nullptr;
};
