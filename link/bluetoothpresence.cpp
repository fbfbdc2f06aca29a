#include "link/bluetoothpresence.h"

#include "base/logging.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace {

const QString bluez = QStringLiteral("org.bluez");
const QString adapter_interface = QStringLiteral("org.bluez.Adapter1");
const QString properties_interface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString object_manager = QStringLiteral("org.freedesktop.DBus.ObjectManager");

} // namespace

BluetoothPresence *BluetoothPresence::shared()
{
    static QPointer<BluetoothPresence> instance;
    if (!instance)
        instance = new BluetoothPresence(QCoreApplication::instance());
    return instance;
}

BluetoothPresence::BluetoothPresence(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), {bluez},
                QString(), this, SLOT(owner_changed(QString, QString, QString)));
    // Adapters come and go with InterfacesAdded/Removed on the root object.
    bus.connect(bluez, QStringLiteral("/"), object_manager, QStringLiteral("InterfacesAdded"), this,
                SLOT(interfaces_changed(QDBusMessage)));
    bus.connect(bluez, QStringLiteral("/"), object_manager, QStringLiteral("InterfacesRemoved"), this,
                SLOT(interfaces_changed(QDBusMessage)));
    service_up = bus.isConnected() && bus.interface()
                 && bus.interface()->isServiceRegistered(bluez).value();
    if (service_up)
        read_adapter();
    // A NameOwnerChanged that libdbus read during one of Qt Bluetooth's blocking calls is
    // dispatched only when the next message arrives, and a dead BlueZ sends none: asking
    // the bus now and then delivers it (and answers for itself).
    owner_check.setInterval(1000);
    connect(&owner_check, &QTimer::timeout, this, &BluetoothPresence::ask_owner);
    owner_check.start();
}

void BluetoothPresence::ask_owner()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << bluez;
    auto *pending = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<bool> reply = *done;
        if (reply.isError() || reply.value() == service_up)
            return;
        if (reply.value())
            service_registered();
        else
            service_unregistered();
    });
}

void BluetoothPresence::owner_changed(const QString &name, const QString &old_owner,
                                      const QString &new_owner)
{
    if (name != bluez)
        return;
    if (!old_owner.isEmpty())
        service_unregistered();
    if (!new_owner.isEmpty())
        service_registered();
}

void BluetoothPresence::service_registered()
{
    qCDebug(lcLink) << "Bluetooth service up";
    // Usable once its adapter has been seen powered.
    set_state(true, false);
    read_adapter();
}

void BluetoothPresence::service_unregistered()
{
    qCDebug(lcLink) << "Bluetooth service gone";
    ++reads; // a read still under way answers for the service that has gone
    watch_adapter(QString());
    set_state(false, powered);
}

void BluetoothPresence::interfaces_changed(const QDBusMessage &message)
{
    // Tools appear and vanish under the adapter all the time during a scan; only objects
    // outside a device's path can be adapters.
    const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
    if (!path.contains(QLatin1String("/dev_")))
        read_adapter();
}

void BluetoothPresence::read_adapter()
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluez, QStringLiteral("/"), object_manager,
                                                      QStringLiteral("GetManagedObjects"));
    const quint64 read = ++reads;
    auto *pending = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, read](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (read != reads)
            return;
        const QDBusMessage reply = done->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCDebug(lcLink) << "Bluetooth objects unreadable:" << reply.errorMessage();
            // Nothing better known: let the links try, and find out from their errors.
            set_state(service_up, true);
            return;
        }
        // a{oa{sa{sv}}}: the first adapter, as Qt's controllers and scans take it.
        QString path;
        bool adapter_powered = false;
        const QDBusArgument objects = reply.arguments().at(0).value<QDBusArgument>();
        objects.beginMap();
        while (!objects.atEnd()) {
            QDBusObjectPath object;
            objects.beginMapEntry();
            objects >> object;
            objects.beginMap();
            while (!objects.atEnd()) {
                QString interface;
                QVariantMap properties;
                objects.beginMapEntry();
                objects >> interface >> properties;
                objects.endMapEntry();
                if (interface == adapter_interface && path.isEmpty()) {
                    path = object.path();
                    adapter_powered = properties.value(QStringLiteral("Powered")).toBool();
                }
            }
            objects.endMap();
            objects.endMapEntry();
        }
        objects.endMap();
        watch_adapter(path);
        set_state(service_up, adapter_powered);
    });
}

void BluetoothPresence::watch_adapter(const QString &path)
{
    if (path == adapter_path)
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    const QString signal = QStringLiteral("PropertiesChanged");
    if (!adapter_path.isEmpty())
        bus.disconnect(bluez, adapter_path, properties_interface, signal, this,
                       SLOT(adapter_properties_changed(QString, QVariantMap, QStringList)));
    adapter_path = path;
    if (!adapter_path.isEmpty())
        bus.connect(bluez, adapter_path, properties_interface, signal, this,
                    SLOT(adapter_properties_changed(QString, QVariantMap, QStringList)));
}

void BluetoothPresence::adapter_properties_changed(const QString &interface, const QVariantMap &changed,
                                                   const QStringList &)
{
    if (interface != adapter_interface || !changed.contains(QStringLiteral("Powered")))
        return;
    set_state(service_up, changed.value(QStringLiteral("Powered")).toBool());
}

void BluetoothPresence::set_state(bool service, bool adapter_powered)
{
    if (service == service_up && adapter_powered == powered)
        return;
    service_up = service;
    powered = adapter_powered;
    qCDebug(lcLink) << "Bluetooth" << (available() ? "usable" : "unusable") << "service" << service_up
                    << "powered" << powered;
    emit available_changed(available());
}
