#include "link/blethread.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include "app/logging.h"

#include <QLowEnergyCharacteristic>
#include <QMetaObject>

namespace {

const quint16 tool_service = 0xFEFE;
const quint16 tx_characteristic = 0xF001;

int lookup_window_ms = 10000;
// How long an unbind waits for BlueZ to confirm that notifications are off.
const int release_bound_ms = 1000;

} // namespace

void set_ble_lookup_window_for_tests(int milliseconds) { lookup_window_ms = milliseconds; }

BleThread::BleThread(QObject *parent) : QObject(parent)
{
    release_timer.setSingleShot(true);
    release_timer.setInterval(release_bound_ms);
    connect(&release_timer, &QTimer::timeout, this, [this] {
        qCDebug(lcLink) << "no answer to the switch-off; disconnecting";
        if (controller)
            controller->disconnectFromDevice();
    });
    // For queued connections and signal spies.
    qRegisterMetaType<ConnectState>("ConnectState");
}

BleThread::~BleThread()
{
    // Children would die in ~QObject, after this class is gone; a controller or service
    // signalling during its own destruction must not reach this object's slots.
    end_lookup();
    delete service;
    service = nullptr;
    if (controller) {
        controller->disconnect(this);
        // Sends BlueZ the Disconnect at once, so that the link does not outlive its worker.
        if (controller->state() != QLowEnergyController::UnconnectedState)
            controller->disconnectFromDevice();
        delete controller;
        controller = nullptr;
    }
}

void BleThread::init_bluetooth(const QBluetoothAddress &address, const QString &name)
{
    qCDebug(lcLink) << "bind" << address.toString();

    // Everything of an earlier bind is cut off, so that it cannot report into this one.
    end_lookup();
    release_timer.stop();
    if (service) {
        delete service;
        service = nullptr;
    }
    if (controller) {
        controller->disconnect(this);
        controller->deleteLater();
        controller = nullptr;
    }
    service_found = false;
    device_connected = false;
    service_uuid = QBluetoothUuid();
    notify_descriptor = QLowEnergyDescriptor();

    device_info = QBluetoothDeviceInfo(address, name, 0);
    controller = QLowEnergyController::createCentral(device_info, this);
    connect(controller, &QLowEnergyController::connected, this, &BleThread::connected);
    connect(controller, &QLowEnergyController::disconnected, this, &BleThread::disconnected);
    connect(controller, &QLowEnergyController::serviceDiscovered, this, &BleThread::serviceDiscovered);
    connect(controller, &QLowEnergyController::discoveryFinished, this, &BleThread::discoveryFinished);
    connect(controller, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error), this,
            [this](QLowEnergyController::Error error) {
                qCDebug(lcLink) << "controller error" << error;
                emit controller_error(error);
                emit connect_state(NotConnected);
            });
}

void BleThread::connect_device()
{
    if (!controller) {
        emit connect_state(NotConnected);
        return;
    }
    connect_when_known(controller);
}

// BlueZ refuses to connect to an address it has not seen since it started, which is
// the usual case for a tool restored from config.ini. A short low-energy scan puts the
// tool into BlueZ's device list; a tool BlueZ already knows is reported at once.
void BleThread::connect_when_known(QLowEnergyController *target)
{
    if (target != controller)
        return;
    end_lookup();
    lookup = new QBluetoothDeviceDiscoveryAgent(this);
    lookup->setLowEnergyDiscoveryTimeout(lookup_window_ms);

    connect(lookup, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            [this, target](const QBluetoothDeviceInfo &info) {
                if (info.address() != device_info.address() || target != controller)
                    return;
                end_lookup();
                // Connect once the agent has fully returned, not from inside its report.
                QMetaObject::invokeMethod(
                    target,
                    [this, target] {
                        if (target == controller)
                            target->connectToDevice();
                    },
                    Qt::QueuedConnection);
            });
    const auto not_found = [this] {
        qCDebug(lcLink) << "not found by the scan:" << device_info.address().toString();
        end_lookup();
        emit connect_state(NotConnected);
    };
    connect(lookup, &QBluetoothDeviceDiscoveryAgent::finished, this, not_found);
    connect(lookup, &QBluetoothDeviceDiscoveryAgent::canceled, this, not_found);
    connect(lookup, QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error),
            this, [this](QBluetoothDeviceDiscoveryAgent::Error error) {
                qCDebug(lcLink) << "scan error" << error;
                end_lookup();
                emit connect_state(NotConnected);
            });
    lookup->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void BleThread::end_lookup()
{
    if (!lookup)
        return;
    QBluetoothDeviceDiscoveryAgent *const agent = lookup;
    lookup = nullptr;
    agent->disconnect(this);
    agent->stop();
    agent->deleteLater();
}

void BleThread::disconnect_device()
{
    if (!controller)
        return;
    const QLowEnergyController::ControllerState state = controller->state();
    if (state != QLowEnergyController::ConnectedState && state != QLowEnergyController::DiscoveredState)
        return;
    // A service without the descriptor (a stalled bind) has nothing to switch off.
    if (!service || !notify_descriptor.isValid() || service->state() != QLowEnergyService::ServiceDiscovered) {
        controller->disconnectFromDevice();
        return;
    }
    if (release_timer.isActive())
        return; // already switching off
    // Qt's BlueZ backend queues the write behind any GATT job still pending and drops the
    // queue when the link goes down: disconnect once BlueZ has answered the write.
    release_timer.start();
    service->writeDescriptor(notify_descriptor, QByteArray::fromHex("0000"));
}

void BleThread::finish_release()
{
    if (!release_timer.isActive())
        return;
    release_timer.stop();
    if (controller)
        controller->disconnectFromDevice();
}

void BleThread::connected()
{
    qCDebug(lcLink) << "connected" << device_info.address().toString();
    device_connected = true;
    if (auto *sender_controller = qobject_cast<QLowEnergyController *>(sender()))
        sender_controller->discoverServices();
}

void BleThread::disconnected()
{
    qCDebug(lcLink) << "disconnected" << device_info.address().toString();
    release_timer.stop();
    if (!controller)
        return;
    service_found = false;
    device_connected = false;
    emit connect_state(NotConnected);
}

void BleThread::serviceDiscovered(QBluetoothUuid newService)
{
    // toUInt16 succeeds only for UUIDs on the Bluetooth base UUID.
    bool short_form = false;
    const quint16 value = newService.toUInt16(&short_form);
    if (short_form && value == tool_service) {
        service_found = true;
        service_uuid = newService;
    }
}

void BleThread::discoveryFinished()
{
    if (service) {
        delete service;
        service = nullptr;
        notify_descriptor = QLowEnergyDescriptor();
    }
    if (service_found && device_connected)
        service = controller->createServiceObject(service_uuid, this);
    if (!service) {
        qCDebug(lcLink) << "no tool service on" << device_info.address().toString();
        return;
    }
    connect(service, &QLowEnergyService::stateChanged, this, &BleThread::stateChanged);
    connect(service, &QLowEnergyService::characteristicChanged, this, &BleThread::characteristicChanged);
    connect(service, &QLowEnergyService::descriptorWritten, this, &BleThread::confirmedDescriptorWrite);
    connect(service, QOverload<QLowEnergyService::ServiceError>::of(&QLowEnergyService::error), service,
            [this](QLowEnergyService::ServiceError error) {
                qCDebug(lcLink) << "service error" << error;
                // A refused switch-off still ends in the disconnect that it was waiting for.
                finish_release();
                service_found = false;
                emit service_error(error);
                emit connect_state(NotConnected);
            });
    service->discoverDetails();
}

void BleThread::stateChanged(QLowEnergyService::ServiceState newState)
{
    qCDebug(lcLink) << "service state" << newState;
    if (newState == QLowEnergyService::ServiceDiscovered) {
        auto *const svc = qobject_cast<QLowEnergyService *>(sender());
        if (!svc)
            return;
        const QLowEnergyCharacteristic tx = svc->characteristic(QBluetoothUuid(tx_characteristic));
        if (!tx.isValid()) {
            qCDebug(lcLink) << "no Tx characteristic";
            service_found = false;
            emit connect_state(NotConnected);
            return;
        }
        notify_descriptor = tx.descriptor(QBluetoothUuid::ClientCharacteristicConfiguration);
        if (!notify_descriptor.isValid())
            return;
        svc->writeDescriptor(notify_descriptor, QByteArray::fromHex("0100"));
        // Readings can arrive from now on; the write's confirmation is not waited for.
        emit connect_state(Connected);
    } else if (newState == QLowEnergyService::InvalidService) {
        service_found = false;
        emit connect_state(NotConnected);
    }
}

void BleThread::characteristicChanged(QLowEnergyCharacteristic info, QByteArray value)
{
    qCDebug(lcLink).noquote() << "notification" << info.uuid().toString() << value.toHex(' ');
    emit receive_data(value);
}

void BleThread::confirmedDescriptorWrite(QLowEnergyDescriptor d, QByteArray value)
{
    qCDebug(lcLink).noquote() << "descriptor written" << d.name() << value.toHex(' ');
    if (d == notify_descriptor && value == QByteArray::fromHex("0000"))
        finish_release();
}
