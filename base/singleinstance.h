#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLockFile;

class QLocalServer;
class QLocalSocket;

// One receiver per user, display and configuration file. A running receiver listens on a
// local socket named after its display and the location of its config.ini, in a folder
// that only its user can enter; a second launch with the same config.ini asks it to come
// back and ends. Both ends check that the peer is the same user. Nothing the file holds
// names the socket, so editing the file (a window title) changes nothing of it.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SingleInstance)

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // The second launch: asks the receiver of config_file to come back. True when one took
    // the request.
    static bool activate_running(const QString &config_file);

    // The running receiver of config_file: listens for second launches. False when a live
    // receiver holds that name already (it is left alone) or listening failed.
    bool listen(const QString &config_file);
    QString server_name() const; // empty while not listening

    // The receiver's claim on this user, display and config_file, taken before its window is
    // built and held until the process ends, so that two launches close together cannot
    // both start: the second finds it taken and hands off once the first listens. Null when
    // a live receiver holds it; a claim without a private folder is an unlocked dummy (no
    // hand-off at all).
    static std::unique_ptr<QLockFile> claim(const QString &config_file);

    // The socket of config_file's receiver on this user's display; empty when no private
    // folder exists. Every name of the same file (through links, relative) gives the same.
    static QString server_name_for(const QString &config_file);

    // The folder of last resort is taken from the user's home; tests point it elsewhere.
    static void set_home_for_tests(const QString &home);

signals:
    void activation_requested();

private:
    void accept_connections();
    void read_from(QLocalSocket *client);

    QLocalServer *server = nullptr;
};
