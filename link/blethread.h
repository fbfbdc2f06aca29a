#pragma once

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QLowEnergyController>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>
#include <QObject>
#include <QTimer>

class QBluetoothDeviceDiscoveryAgent;

enum ConnectState { NotConnected = 0, Connected = 1 };
Q_DECLARE_METATYPE(ConnectState)

// The link to one measuring tool: connects as a central, opens the tool service,
// enables notifications of its Tx characteristic and passes every notification on.
// A plain object on the thread of its controller: Qt's controller is asynchronous, and
// its BlueZ backend must be driven from the thread it lives in.
class BleThread final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(BleThread)

public:
    explicit BleThread(QObject *parent);
    ~BleThread() override;

    void init_bluetooth(const QBluetoothAddress &address, const QString &name);
    // Starts the connection that init_bluetooth prepared.
    void connect_device();
    void disconnect_device();

signals:
    void controller_error(QLowEnergyController::Error error);
    void service_error(QLowEnergyService::ServiceError error);
    void receive_data(QByteArray value);
    void connect_state(ConnectState state);

private slots:
    void connected();
    void disconnected();
    void serviceDiscovered(QBluetoothUuid newService);
    void discoveryFinished();
    void stateChanged(QLowEnergyService::ServiceState newState);
    void characteristicChanged(QLowEnergyCharacteristic info, QByteArray value);
    void confirmedDescriptorWrite(QLowEnergyDescriptor d, QByteArray value);

private:
    bool service_found = false;
    bool device_connected = false;
    QBluetoothUuid service_uuid;
    QLowEnergyController *controller = nullptr;
    QLowEnergyService *service = nullptr;
    QLowEnergyDescriptor notify_descriptor;
    QBluetoothDeviceInfo device_info;
    // Further private members of the implementation go below this line.
    void connect_when_known(QLowEnergyController *target);
    void end_lookup();
    void finish_release();
    QBluetoothDeviceDiscoveryAgent *lookup = nullptr;
    QTimer release_timer; // runs while an unbind waits for notifications to be off
};

// How long a bind scans for a tool that BlueZ does not know yet (10 s by default);
// tests shorten it.
void set_ble_lookup_window_for_tests(int milliseconds);
