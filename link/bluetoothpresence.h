#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QDBusMessage;

// Whether Bluetooth can be used at all: the BlueZ service owns its name on the system
// bus and its (first) adapter is powered. When BlueZ dies or the adapter is switched
// off, Qt's controllers are not always told (a dead service sends nothing), so the links
// watch this to know at once, and to come back together when it is usable again.
class BluetoothPresence final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(BluetoothPresence)

public:
    // One per process, made on first use in the thread of the caller (the GUI thread)
    // and ended with the application.
    static BluetoothPresence *shared();

    // A service found at start counts as usable until BlueZ has answered; one that comes
    // back counts once its adapter has been seen powered.
    bool available() const { return service_up && powered; }
    bool service_running() const { return service_up; }

signals:
    // On every change of the service or the adapter, so also false after false (the
    // adapter was off, now the service is gone too).
    void available_changed(bool available);

private slots:
    void adapter_properties_changed(const QString &interface, const QVariantMap &changed,
                                    const QStringList &invalidated);
    void interfaces_changed(const QDBusMessage &message);
    void owner_changed(const QString &name, const QString &old_owner, const QString &new_owner);

private:
    explicit BluetoothPresence(QObject *parent);
    void service_registered();
    void service_unregistered();
    void read_adapter();
    void watch_adapter(const QString &path);
    void set_state(bool service, bool adapter_powered);
    void ask_owner();

    QTimer owner_check;
    QString adapter_path;
    bool service_up = false;
    bool powered = true;
    quint64 reads = 0; // only the newest read of the adapter counts
};
