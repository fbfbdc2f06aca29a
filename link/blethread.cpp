#include "link/blethread.h"

#include "base/config.h"
#include "base/logging.h"
#include "link/bluetoothpresence.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QEventLoop>
#include <QLowEnergyCharacteristic>
#include <QMetaObject>
#include <QRandomGenerator>

namespace {

const quint16 tool_service = 0xFEFE;
const quint16 tx_characteristic = 0xF001;

int lookup_window_ms = 10000;
// How long an unbind waits for BlueZ to confirm that notifications are off.
const int release_bound_ms = 500;
// Back-off between reconnections that fail quickly (a tool that refuses, a scan that
// cannot start); an attempt that waited long for the tool was no busy loop.
const int retry_first_ms = 500;
const int retry_longest_ms = 8000;
const int patient_attempt_ms = 5000;
// Reconnections that Bluetooth coming back starts are spread over this time.
const int restart_spread_ms = 400;
// Reconnections in a row that reach the tool without its service before the operator is
// told: one alone may be BlueZ or the tool still setting up its services.
const int incomplete_tell_after = 3;

bool reconnect_enabled()
{
    return read_config(config_path(), QStringLiteral("/MAIN/auto_reconnect"), true).toBool();
}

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
    retry_timer.setSingleShot(true);
    connect(&retry_timer, &QTimer::timeout, this, &BleThread::reconnect_now);
    // For queued connections and signal spies.
    qRegisterMetaType<ConnectState>("ConnectState");
}

BleThread::~BleThread()
{
    // Children would die in ~QObject, after this class is gone; a controller or service
    // signalling during its own destruction must not reach this object's slots.
    end_lookup();
    delete battery;
    battery = nullptr;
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
    tear_down();
    retry_timer.stop();
    bound = false;
    lost = false;
    attempts = 0;
    incomplete = 0;
    incomplete_told = false;
    device_info = QBluetoothDeviceInfo(address, name, 0);
    make_controller();
}

void BleThread::make_controller()
{
    controller = QLowEnergyController::createCentral(device_info, this);
    connect(controller, &QLowEnergyController::connected, this, &BleThread::connected);
    connect(controller, &QLowEnergyController::disconnected, this, &BleThread::disconnected);
    connect(controller, &QLowEnergyController::serviceDiscovered, this, &BleThread::serviceDiscovered);
    connect(controller, &QLowEnergyController::discoveryFinished, this, &BleThread::discoveryFinished);
    connect(controller, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error), this,
            [this](QLowEnergyController::Error error) {
                qCDebug(lcLink) << "controller error" << error;
                emit controller_error(error);
                link_down();
            });
}

void BleThread::connect_device()
{
    if (!presence_watched) {
        presence_watched = true;
        connect(BluetoothPresence::shared(), &BluetoothPresence::available_changed, this,
                &BleThread::presence_changed);
    }
    if (!controller) {
        emit connect_state(NotConnected);
        return;
    }
    connect_when_known(controller, false);
}

void BleThread::resume_bound()
{
    if (!presence_watched) {
        presence_watched = true;
        connect(BluetoothPresence::shared(), &BluetoothPresence::available_changed, this,
                &BleThread::presence_changed);
    }
    bound = true;
    lost = true;
    attempts = 0;
    schedule_reconnect(); // at once, or when Bluetooth is there
}

bool BleThread::holds_link() const
{
    if (!controller)
        return false;
    const QLowEnergyController::ControllerState state = controller->state();
    return state == QLowEnergyController::ConnectedState || state == QLowEnergyController::DiscoveringState
           || state == QLowEnergyController::DiscoveredState || state == QLowEnergyController::ClosingState;
}

// BlueZ refuses to connect to an address it has not seen since it started, which is
// the usual case for a tool restored from config.ini. A low-energy scan puts the tool
// into BlueZ's device list; a tool BlueZ already knows is reported at once. A bind
// gives up after a while; a reconnection (patient) watches until the tool is heard.
void BleThread::connect_when_known(QLowEnergyController *target, bool patient)
{
    if (target != controller)
        return;
    end_lookup();
    lookup = new QBluetoothDeviceDiscoveryAgent(this);
    lookup->setLowEnergyDiscoveryTimeout(patient ? 0 : lookup_window_ms);

    connect(lookup, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            [this, target](const QBluetoothDeviceInfo &info) {
                if (info.address() != device_info.address() || target != controller)
                    return;
                end_lookup();
                // Connect once the agent has fully returned, not from inside its report.
                // BlueZ then waits for the tool's next advertisement.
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
        link_down();
    };
    connect(lookup, &QBluetoothDeviceDiscoveryAgent::finished, this, not_found);
    connect(lookup, &QBluetoothDeviceDiscoveryAgent::canceled, this, not_found);
    connect(lookup, QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error),
            this, [this](QBluetoothDeviceDiscoveryAgent::Error error) {
                qCDebug(lcLink) << "scan error" << error;
                end_lookup();
                link_down();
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

// Cuts the current link's objects off; called from their own signals, so they go later.
void BleThread::tear_down()
{
    end_lookup();
    release_timer.stop();
    if (battery) {
        battery->disconnect();
        battery->deleteLater();
        battery = nullptr;
    }
    if (service) {
        service->disconnect();
        service->deleteLater();
        service = nullptr;
    }
    notify_descriptor = QLowEnergyDescriptor();
    if (controller) {
        controller->disconnect(this);
        if (controller->state() != QLowEnergyController::UnconnectedState)
            controller->disconnectFromDevice();
        controller->deleteLater();
        controller = nullptr;
    }
    service_found = false;
    device_connected = false;
    battery_found = false;
    service_uuid = QBluetoothUuid();
}

// Every way a link or an attempt at one ends comes here.
void BleThread::link_down()
{
    release_timer.stop();
    if (!bound) {
        emit connect_state(NotConnected);
        return;
    }
    if (!reconnect_enabled()) {
        bound = false;
        lost = false;
        emit connect_state(NotConnected);
        return;
    }
    tear_down();
    if (!lost) {
        qCDebug(lcLink) << "link lost, reconnecting" << device_info.address().toString();
        lost = true;
        attempts = 0;
        emit link_lost();
    } else {
        ++attempts;
    }
    schedule_reconnect();
}

void BleThread::schedule_reconnect()
{
    if (!BluetoothPresence::shared()->available())
        return; // presence_changed resumes
    if (attempts == 0) {
        reconnect_now();
        return;
    }
    const int delay = attempt_clock.isValid() && attempt_clock.elapsed() > patient_attempt_ms
                          ? retry_first_ms
                          : qMin(retry_first_ms << qMin(attempts - 1, 5), retry_longest_ms);
    qCDebug(lcLink) << "reconnecting" << device_info.address().toString() << "in" << delay << "ms";
    retry_timer.start(delay);
}

void BleThread::reconnect_now()
{
    retry_timer.stop();
    if (!bound || !lost)
        return;
    tear_down();
    attempt_clock.start();
    make_controller();
    connect_when_known(controller, true);
}

void BleThread::presence_changed(bool available)
{
    if (!bound)
        return;
    if (!available) {
        retry_timer.stop();
        if (lost)
            tear_down(); // waits for Bluetooth to come back
        else
            link_down(); // the controller may never hear of it (a dead service says nothing)
        return;
    }
    if (lost) {
        // Every bound tool comes back at this moment; Qt's BlueZ backend makes blocking
        // D-Bus calls for each start, so spreading the starts keeps the event loop moving.
        attempts = 0;
        retry_timer.start(int(QRandomGenerator::global()->bounded(quint32(restart_spread_ms))));
    }
}

void BleThread::disconnect_device()
{
    bound = false;
    if (lost) {
        // Unbind stops the reconnection; the bind ends here.
        lost = false;
        retry_timer.stop();
        tear_down();
        emit connect_state(NotConnected);
        return;
    }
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
    link_down();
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
    if (newService == QBluetoothUuid(QBluetoothUuid::BatteryService))
        battery_found = true;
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
        // A first bind stalls here until its time-out ends it (it may be the wrong tool).
        retry_incomplete();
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
                link_down();
            });
    service->discoverDetails();
    if (battery_found)
        open_battery();
}

// The tool was reached but without what readings need. A bound tool's link is made
// again with the back-off, as after any failed reconnection, and the operator is told
// once when that goes on; false for a first bind, which its caller ends its own way.
bool BleThread::retry_incomplete()
{
    if (!bound)
        return false;
    if (++incomplete >= incomplete_tell_after && !incomplete_told) {
        qCDebug(lcLink) << "still no usable tool service on" << device_info.address().toString();
        incomplete_told = true;
        emit service_missing();
    }
    link_down();
    return true;
}

// The standard Battery Service (BlueZ shows it as org.bluez.Battery1, which Qt maps
// back onto the service): its level now and whenever it changes.
void BleThread::open_battery()
{
    delete battery;
    battery = controller->createServiceObject(QBluetoothUuid(QBluetoothUuid::BatteryService), this);
    if (!battery)
        return;
    const QBluetoothUuid level_uuid(QBluetoothUuid::BatteryLevel);
    connect(battery, &QLowEnergyService::stateChanged, this, [this, level_uuid](QLowEnergyService::ServiceState state) {
        if (state != QLowEnergyService::ServiceDiscovered || !battery)
            return;
        const QLowEnergyCharacteristic level = battery->characteristic(level_uuid);
        if (!level.isValid())
            return;
        if (!level.value().isEmpty())
            emit battery_level(quint8(level.value().at(0)));
        const QLowEnergyDescriptor cccd = level.descriptor(QBluetoothUuid::ClientCharacteristicConfiguration);
        if (cccd.isValid())
            battery->writeDescriptor(cccd, QByteArray::fromHex("0100"));
    });
    connect(battery, &QLowEnergyService::characteristicChanged, this,
            [this, level_uuid](const QLowEnergyCharacteristic &c, const QByteArray &value) {
                if (c.uuid() == level_uuid && !value.isEmpty())
                    emit battery_level(quint8(value.at(0)));
            });
    connect(battery, QOverload<QLowEnergyService::ServiceError>::of(&QLowEnergyService::error), this,
            [](QLowEnergyService::ServiceError error) { qCDebug(lcLink) << "battery service error" << error; });
    battery->discoverDetails();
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
            if (!retry_incomplete())
                link_down();
            return;
        }
        notify_descriptor = tx.descriptor(QBluetoothUuid::ClientCharacteristicConfiguration);
        if (!notify_descriptor.isValid()) {
            qCDebug(lcLink) << "no notification descriptor";
            // A first bind stalls here until its time-out, as without the service.
            retry_incomplete();
            return;
        }
        // BlueZ keeps notification sessions per link: a reconnected tool needs this again.
        svc->writeDescriptor(notify_descriptor, QByteArray::fromHex("0100"));
        // Readings can arrive from now on; the write's confirmation is not waited for.
        bound = true;
        lost = false;
        attempts = 0;
        incomplete = 0;
        incomplete_told = false;
        emit connect_state(Connected);
    } else if (newState == QLowEnergyService::InvalidService) {
        service_found = false;
        link_down();
    }
}

void BleThread::characteristicChanged(QLowEnergyCharacteristic info, QByteArray value)
{
    qCDebug(lcLink).noquote() << "notification" << info.uuid().toString() << value.toHex(' ');
    // Only the Tx characteristic carries readings. BlueZ shows every client each new value
    // of any characteristic: one that another program asked to notify, or read.
    if (info.uuid() != QBluetoothUuid(tx_characteristic))
        return;
    emit receive_data(value);
}

void BleThread::confirmedDescriptorWrite(QLowEnergyDescriptor d, QByteArray value)
{
    qCDebug(lcLink).noquote() << "descriptor written" << d.name() << value.toHex(' ');
    if (d == notify_descriptor && value == QByteArray::fromHex("0000"))
        finish_release();
}

void wait_for_links_released(const QList<const BleThread *> &workers, int bound_ms)
{
    const auto released = [&workers] {
        for (const BleThread *worker : workers)
            if (worker && worker->holds_link())
                return false;
        return true;
    };
    if (released())
        return;
    QEventLoop loop;
    QTimer::singleShot(bound_ms, &loop, &QEventLoop::quit);
    for (const BleThread *worker : workers) {
        if (worker)
            QObject::connect(worker, &BleThread::connect_state, &loop, [&] {
                if (released())
                    loop.quit();
            });
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
