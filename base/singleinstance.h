#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

class QLocalServer;
class QLocalSocket;

// One receiver per user and display. A running receiver listens on a local socket named
// after its user, its display and its window title; a second launch asks the receiver
// under one of its titles to come back and ends. Both ends check that the peer is the
// same user, and the socket lies in a folder that only this user can enter.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SingleInstance)

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // The second launch: asks the first receiver found under titles, in this order, to come
    // back. True when one took the request.
    static bool activate_running(const QStringList &titles);

    // The running receiver: listens under title, anew after each change of title. False
    // when a live receiver holds that name already (it is left alone) or listening failed.
    bool listen(const QString &title);
    QString server_name() const; // empty while not listening

    // The receiver's claim on this user and display, taken before its window is built and held
    // until the process ends, so that two launches close together cannot both start: the
    // second finds it taken and hands off once the first listens. Null when a live receiver
    // holds it; a claim without a private folder is an unlocked dummy (no hand-off at all).
    static std::unique_ptr<QLockFile> claim();

    // The socket for title on this user's display; empty when no private folder exists.
    static QString server_name_for(const QString &title);

    // The folder of last resort is taken from the user's home; tests point it elsewhere.
    static void set_home_for_tests(const QString &home);

signals:
    void activation_requested();

private:
    void accept_connections();
    void read_from(QLocalSocket *client);

    QLocalServer *server = nullptr;
};
