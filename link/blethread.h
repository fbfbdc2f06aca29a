#pragma once

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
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
//
// Once a tool has been Connected it stays bound until disconnect_device(): when its
// link drops (tool asleep or out of range, adapter off, BlueZ restarted), the worker
// reports link_lost() once and reconnects in the background (also when the tool comes
// back without its tool service: then service_missing() tells it once), unless
// /MAIN/auto_reconnect in config.ini is false; then the drop ends the bind with
// connect_state(NotConnected) as before.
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
    // Releases the link (notifications off first) and stops any reconnection.
    void disconnect_device();
    // After init_bluetooth: the tool counts as bound at once (as when the program last
    // ended) and is connected in the background, patiently, as after a drop; link_lost()
    // is not told, Connected is once it is reached.
    void resume_bound();

    // A controller still holds or is making a link.
    bool holds_link() const;

signals:
    void controller_error(QLowEnergyController::Error error);
    void service_error(QLowEnergyService::ServiceError error);
    void receive_data(QByteArray value);
    void connect_state(ConnectState state);
    // The bound tool's link dropped; it is being reconnected (once per drop).
    void link_lost();
    // The bound tool was reached again, several times in a row, without what its readings
    // need (the tool service, its Tx characteristic or that one's notification switch). It
    // is still tried with the back-off; told once until its link is up again.
    void service_missing();
    // The tool's Battery Service level in percent, when it has one: on every connect
    // and whenever it changes.
    void battery_level(int percent);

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
    void make_controller();
    void connect_when_known(QLowEnergyController *target, bool patient);
    void end_lookup();
    void finish_release();
    void tear_down();
    void link_down();
    void schedule_reconnect();
    void reconnect_now();
    void presence_changed(bool available);
    void open_battery();
    bool retry_incomplete();
    QBluetoothDeviceDiscoveryAgent *lookup = nullptr;
    QTimer release_timer; // runs while an unbind waits for notifications to be off

    QLowEnergyService *battery = nullptr; // the standard Battery Service, when offered
    bool battery_found = false;
    bool presence_watched = false;
    bool bound = false;  // Connected was reported and no unbind since
    bool lost = false;   // a bound tool's link is down and link_lost() was told
    int attempts = 0;    // reconnections failed since the link dropped
    QElapsedTimer attempt_clock; // since the current reconnection began
    QTimer retry_timer;  // back-off before the next reconnection
    int incomplete = 0;  // reconnections in a row that reached the tool without its service
    bool incomplete_told = false; // service_missing() since the link was last up
};

// Waits, running the event loop, until none of the workers holds a link, for at most
// bound_ms; for a program that is ending and has asked each to disconnect.
void wait_for_links_released(const QList<const BleThread *> &workers, int bound_ms);

// How long a bind scans for a tool that BlueZ does not know yet (10 s by default);
// tests shorten it.
void set_ble_lookup_window_for_tests(int milliseconds);
