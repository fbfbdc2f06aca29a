#pragma once

#include <QByteArray>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// A BlueZ stand-in for tests: a private system-type D-Bus in a temporary folder with
// tools/fakebluez/fakebluez.py owning org.bluez on it, so the real Qt Bluetooth code
// (discovery agent, low-energy controller) runs against simulated measuring tools.
//
// Qt connects to the system bus once per process and keeps that connection, so a test
// executable makes ONE FakeBluez, in initTestCase() before any Bluetooth object exists,
// and calls reset() between cases:
//
//     void initTestCase() { fake.reset(new FakeBluez); QVERIFY2(fake->ok(), qPrintable(fake->error())); }
//     void init() { QVERIFY(fake->reset()); }
//
// The constructor starts the bus and the stand-in, waits (with a deadline, no fixed
// sleep) until org.bluez is owned, and exports into this process's environment
//     DBUS_SYSTEM_BUS_ADDRESS           the private bus
//     BLUETOOTH_FORCE_DBUS_LE_VERSION   5.64, so Qt takes its BlueZ D-Bus backend
//                                       instead of probing the bus owner's executable.
// The destructor stops both processes; they also end by themselves if this process
// dies, so a crashed test leaves nothing behind.
//
// Stand-in behaviour, as BlueZ 5.64 shows it to Qt:
// - one powered adapter /org/bluez/hci0;
// - a known device (option known=true) is in the object tree from the start without
//   RSSI (Qt reports it with RSSI 0 when a scan starts); an unknown one appears only
//   while a scan runs and disappears 30 s after the scan ends unless connected;
// - while discovering, each device in range is heard after about 0.1 s and its RSSI
//   changes about once a second;
// - Connect: Connected true and the reply, then the GATT objects, then ServicesResolved
//   true (which is when Qt emits connected()); "refuse" answers org.bluez.Error.Failed,
//   "hang" never answers (Qt gives up after 25 s);
// - the 0x2902 descriptor is never written: Qt turns a write of 01 00 into StartNotify
//   and 00 00 into StopNotify; BlueZ keeps one notification session per bus client,
//   and the tool sends notifications only while some client has one;
// - powering the adapter off drops every link and ends every scan session.
class FakeBluez final
{
    Q_DISABLE_COPY(FakeBluez)

public:
    // Starts everything, with no devices yet; check ok().
    FakeBluez();
    ~FakeBluez();

    bool ok() const { return started; }
    QString error() const { return failure; }

    // "unix:path=..." of the private bus, and an environment for a child process (for
    // example the QLX executable) that points it at the stand-in.
    QString bus_address() const { return address; }
    QProcessEnvironment environment() const;

    // Adds a tool (or replaces one with the same address). address in any letter case
    // (BlueZ reports it in upper case); an empty name makes BlueZ report the address
    // with dashes as the name. options:
    //   "mode"     "le" (default: LE only, no Class) | "dual" (Class set and a 16-bit
    //              UUID of the 0x18xx range) | "classic"
    //   "known"    true (default): already in BlueZ's object tree; false: seen only
    //              by a scan
    //   "layout"   "full" (default: 0xFEFE > 0xF001 notify > 0x2902) | "no_service"
    //              (another service only) | "no_tx" (0xFEFE without 0xF001) |
    //              "no_cccd" (0xF001 without 0x2902) | "uuid128" (the tool service as
    //              a 128-bit UUID off the Bluetooth base UUID) | "two_notify" (0xFEFE
    //              with 0xF001 and another characteristic 0xF002 that notifies)
    //   "connect"  "ok" (default) | "refuse" | "hang"
    //   "in_range" true (default); false: never heard by a scan, and a Connect waits for
    //              it (as BlueZ waits for an advertisement) and fails after 20 s
    //   "battery"  (int) a Battery Service with this level in percent
    //   "uuids" (QStringList), "class" (uint), "alias" (QString, a test-only override
    //   of the reported name; real BlueZ never reports an empty one)
    bool add_device(const QString &name, const QString &address,
                    const QVariantMap &options = QVariantMap());
    bool remove_device(const QString &address); // the tool is gone for good
    // BlueZ forgets the tool (drops its link and its object), as after a restart of the
    // computer; a scan finds it again while it is in range.
    bool forget_device(const QString &address);

    // The tool sends value as a notification of 0xF001. Waits up to wait_ms (processing
    // events) for a client to have enabled notifications, since a StartNotify from Qt
    // travels on another connection than this call; false if it never was (link down,
    // notifications off). Pass 0 to check without waiting.
    bool notify(const QString &address, const QByteArray &value, int wait_ms = 5000);
    // The linked tool's characteristic uuid ("f002", or in full) gets value as BlueZ shows a
    // notification or a read to every client, whoever enabled it; false when the link is
    // down or the tool has no such characteristic.
    bool notify_on(const QString &address, const QString &uuid, const QByteArray &value);
    // The GATT layout (as the option of add_device) the tool offers from its next
    // connection on: a tool that comes back without its service, say.
    bool set_layout(const QString &address, const QString &layout);

    bool drop_link(const QString &address); // the tool switches off; false if not linked
    bool set_connect_behaviour(const QString &address, const QString &behaviour);
    // Back in reach, the tool lets a waiting Connect go ahead.
    bool set_in_range(const QString &address, bool in_range);
    bool set_powered(bool powered); // off drops every link and ends every scan
    // bluetoothd dies: org.bluez leaves the bus without a signal, and with it every link,
    // scan and notification session; started again it knows the "known" tools only,
    // nothing is linked and the adapter is powered as before. reset() starts it too.
    bool stop_service();
    bool start_service();
    // The tool's Battery Service level (option "battery" (int) of add_device gives a
    // tool one; BlueZ shows it as org.bluez.Battery1 on the device while linked).
    bool set_battery(const QString &address, int percent);
    // Timings (ms) of the stand-in: first_seen_ms, rssi_interval_ms, connect_ms,
    // disconnect_ms, temporary_timeout_ms, absent_connect_timeout_ms. reset() restores them.
    bool set_timing(const QString &name, uint ms);

    // "known", "connected", "services_resolved", "notifying", "connect_pending",
    // "connect", "layout", "in_range"; empty when the device does not exist.
    QVariantMap device_state(const QString &address) const;
    // "powered", "discovering", "discovery_sessions" (clients with a scan running).
    // Note: Qt 5.15 never stops the scan of a discovery agent that is destroyed while
    // active; its session (and Qt's own count of it) then lasts as long as the process.
    QVariantMap adapter_state() const;

    // The org.bluez calls received since the last clear, in order, for example
    //   "SetDiscoveryFilter Transport=le", "StartDiscovery", "StopDiscovery",
    //   "Connect C0:FF:EE:00:00:01", "Disconnect C0:FF:EE:00:00:01",
    //   "ReadValue C0:FF:EE:00:00:01 2902", "StartNotify C0:FF:EE:00:00:01 f001",
    //   "StopNotify C0:FF:EE:00:00:01 f001", "WriteValue <address> <uuid> <hex bytes>",
    //   "RemoveDevice <address>", "Set Powered false"
    // (UUIDs on the Bluetooth base UUID in their 4-digit form, else in full).
    QStringList calls() const;
    bool clear_calls();
    // Waits (processing events) until a call equal to entry has been received.
    bool wait_for_call(const QString &entry, int timeout_ms = 5000) const;

    // The 5-byte frame that the try-it console sends for a typed reading such as
    // "12.34" or "-5.6" (inch: the unit bit set); empty if the tool could not send it
    // (more than 6 digits or 5 decimals, not a number).
    static QByteArray frame_for(const QString &reading, bool inch = false);

    // Starts the try-it console on process, talking to this stand-in, with tools given
    // as "KEY=ADDRESS"; what is written to the process is what a user types.
    void start_console(QProcess &console, const QStringList &tools) const;

    // No devices (so no links or notification sessions), adapter powered, default
    // timings, no recorded calls. Scan sessions stay: they belong to the clients, and Qt
    // would not notice them gone (stop every discovery agent at the end of a case).
    bool reset();

private:
    QDBusMessage call(const QString &method, const QVariantList &args) const;
    bool call_ok(const QString &method, const QVariantList &args) const;

    QTemporaryDir dir;
    QProcess process;
    QString address;
    QString connection_name;
    QString failure;
    bool started = false;
};
