#include "base/config.h"
#include "link/blethread.h"
#include "tests/support/fakebluez.h"

#include <QBluetoothAddress>
#include <QSignalSpy>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>


namespace {

const QString tool = QStringLiteral("C0:FF:EE:00:00:01");
QList<int> states(const QSignalSpy &spy)
{
    QList<int> result;
    for (const QList<QVariant> &args : spy)
        result << args.at(0).value<ConnectState>();
    return result;
}

int index_of_prefix(const QStringList &calls, const QString &prefix)
{
    for (int i = 0; i < calls.size(); ++i)
        if (calls.at(i).startsWith(prefix))
            return i;
    return -1;
}

} // namespace

// Runs the real Qt Bluetooth code against the BlueZ stand-in on a private bus.
class TestBleThread final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void binds_and_passes_every_notification_unchanged();
    void unbinding_switches_notifications_off_then_disconnects();
    void rebinding_reports_only_the_new_link();
    void binds_a_tool_bluez_does_not_know_yet();
    void link_ends_not_connected_data();
    void link_ends_not_connected();
    void stalls_silently_data();
    void stalls_silently();
    void disconnect_before_bind_changes_nothing();
    void disconnect_while_connecting_changes_nothing();
    void destroying_a_binding_worker_is_safe();
    void bound_link_comes_back_data();
    void bound_link_comes_back();
    void unbind_stops_the_reconnection();
    void refusing_tool_is_retried_with_back_off();
    void tool_back_without_its_service_is_retried_data();
    void tool_back_without_its_service_is_retried();
    void only_tx_notifications_are_readings();
    void battery_level_is_reported();

private:
    void bind(BleThread &worker, const QString &address = tool);

    std::unique_ptr<FakeBluez> fake;
    QTemporaryDir config_dir;
};

void TestBleThread::initTestCase()
{
    QVERIFY(config_dir.isValid());
    set_config_directory_for_tests(config_dir.path());
    fake.reset(new FakeBluez);
    QVERIFY2(fake->ok(), qPrintable(fake->error()));
    // Long enough for a tool in range to be heard under load, short enough for the
    // never-seen case to stay quick.
    set_ble_lookup_window_for_tests(2500);
}

void TestBleThread::init()
{
    QVERIFY(fake->reset());
    QFile::remove(config_dir.filePath("config.ini")); // reconnection on, as by default
}

void TestBleThread::cleanupTestCase()
{
    fake.reset();
}

void TestBleThread::bind(BleThread &worker, const QString &address)
{
    worker.init_bluetooth(QBluetoothAddress(address), QStringLiteral("Quellix M"));
    worker.connect_device();
}

void TestBleThread::binds_and_passes_every_notification_unchanged()
{
    QVERIFY(fake->add_device("Quellix M", tool));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    QSignalSpy data(&worker, &BleThread::receive_data);

    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QCOMPARE(states(state), QList<int>{Connected});
    // Connected is reported as soon as 01 00 is requested, without waiting for BlueZ.
    QVERIFY(fake->wait_for_call("StartNotify " + tool + " f001"));

    const QList<QByteArray> payloads = {
        QByteArray::fromHex("0020001234"), QByteArray::fromHex("0020001234"), // repeated
        QByteArray::fromHex("00"),         QByteArray::fromHex("00201234"),
        QByteArray::fromHex("002000123400"), QByteArray(20, '\xa5'),
        QByteArray::fromHex("00a0000000"),
    };
    for (const QByteArray &payload : payloads)
        QVERIFY(fake->notify(tool, payload));
    QTRY_COMPARE_WITH_TIMEOUT(data.count(), payloads.size(), 10000);
    for (int i = 0; i < payloads.size(); ++i)
        QCOMPARE(data.at(i).at(0).toByteArray(), payloads.at(i));
    QCOMPARE(states(state), QList<int>{Connected});
}

void TestBleThread::unbinding_switches_notifications_off_then_disconnects()
{
    QVERIFY(fake->add_device("Quellix M", tool));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QVERIFY(fake->wait_for_call("StartNotify " + tool + " f001"));

    worker.disconnect_device();
    QVERIFY(fake->wait_for_call("Disconnect " + tool));
    QTRY_VERIFY_WITH_TIMEOUT(state.count() >= 2, 10000);
    const QStringList calls = fake->calls();
    const int stop = index_of_prefix(calls, "StopNotify " + tool + " f001");
    QVERIFY2(stop >= 0, qPrintable(calls.join(", ")));
    QVERIFY2(stop < index_of_prefix(calls, "Disconnect " + tool), qPrintable(calls.join(", ")));
    QTRY_COMPARE(fake->device_state(tool).value("connected").toBool(), false);
    // The service's invalidation and the disconnection may both report it.
    QVERIFY(state.count() >= 2);
    for (int s : states(state).mid(1))
        QCOMPARE(s, int(NotConnected));
}

void TestBleThread::rebinding_reports_only_the_new_link()
{
    QVERIFY(fake->add_device("Quellix M", tool));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    QSignalSpy data(&worker, &BleThread::receive_data);

    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QVERIFY(fake->wait_for_call("StartNotify " + tool + " f001"));
    worker.disconnect_device();
    QTRY_VERIFY_WITH_TIMEOUT(state.count() >= 2, 10000);
    QTRY_COMPARE(fake->device_state(tool).value("connected").toBool(), false);

    state.clear();
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QCOMPARE(states(state), QList<int>{Connected});
    const QByteArray frame = QByteArray::fromHex("0020001234");
    QVERIFY(fake->notify(tool, frame));
    QTRY_COMPARE_WITH_TIMEOUT(data.count(), 1, 10000);
    QCOMPARE(data.at(0).at(0).toByteArray(), frame);
    QCOMPARE(state.count(), 1);
}

void TestBleThread::binds_a_tool_bluez_does_not_know_yet()
{
    // As after a restart: the address comes from config.ini, BlueZ has not seen it.
    QVERIFY(fake->add_device("Quellix S", tool, {{"known", false}}));
    QVERIFY(fake->device_state(tool).value("known").toBool() == false);
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QCOMPARE(states(state), QList<int>{Connected});
    const QStringList calls = fake->calls();
    QVERIFY2(index_of_prefix(calls, "StartDiscovery") < index_of_prefix(calls, "Connect " + tool),
             qPrintable(calls.join(", ")));
    // The scan is over before the link is used.
    QVERIFY2(index_of_prefix(calls, "StopDiscovery") < index_of_prefix(calls, "Connect " + tool),
             qPrintable(calls.join(", ")));
}

void TestBleThread::link_ends_not_connected_data()
{
    QTest::addColumn<QVariantMap>("options");
    // "power off first": before the bind; "drop", "power off": once Connected arrived.
    QTest::addColumn<QString>("event");

    QTest::newRow("refused connect") << QVariantMap{{"connect", "refuse"}} << "";
    QTest::newRow("adapter off before the bind") << QVariantMap() << "power off first";
    QTest::newRow("tool service without Tx") << QVariantMap{{"layout", "no_tx"}} << "";
    QTest::newRow("unknown tool never heard")
        << QVariantMap{{"known", false}, {"in_range", false}} << "";
    // With reconnection switched off in config.ini.
    QTest::newRow("dropped link, no reconnection") << QVariantMap() << "drop";
    QTest::newRow("adapter powered off, no reconnection") << QVariantMap() << "power off";
}

void TestBleThread::link_ends_not_connected()
{
    QFETCH(QVariantMap, options);
    QFETCH(QString, event);

    QVERIFY(fake->add_device("Quellix M", tool, options));
    if (event == "power off first")
        QVERIFY(fake->set_powered(false));
    if (event == "drop" || event == "power off")
        write_config(config_path(), "/MAIN/auto_reconnect", false);
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    bind(worker);

    if (event == "drop" || event == "power off") {
        QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
        QCOMPARE(states(state), QList<int>{Connected});
        QVERIFY(fake->wait_for_call("StartNotify " + tool + " f001"));
        if (event == "drop")
            QVERIFY(fake->drop_link(tool));
        else
            QVERIFY(fake->set_powered(false));
        QTRY_VERIFY_WITH_TIMEOUT(state.count() >= 2, 10000);
        // A drop may be reported by both the error and the disconnection.
        for (int s : states(state).mid(1))
            QCOMPARE(s, int(NotConnected));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(state.count() >= 1, 10000);
        for (int s : states(state))
            QCOMPARE(s, int(NotConnected));
    }
}

void TestBleThread::stalls_silently_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("service_made"); // the bind stops after the service's details

    QTest::newRow("no tool service") << "no_service" << false;
    QTest::newRow("0xFEFE as 128-bit off the base UUID") << "uuid128" << false;
    QTest::newRow("Tx without its descriptor") << "no_cccd" << true;
}

void TestBleThread::stalls_silently()
{
    QFETCH(QString, layout);
    QFETCH(bool, service_made);

    QVERIFY(fake->add_device("Quellix M", tool, {{"layout", layout}}));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    QSignalSpy missing(&worker, &BleThread::service_missing);
    bind(worker);
    const auto *controller = worker.findChild<QLowEnergyController *>();
    QVERIFY(controller);
    QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QLowEnergyController::DiscoveredState, 10000);
    if (service_made) {
        QTRY_VERIFY_WITH_TIMEOUT(worker.findChild<QLowEnergyService *>(), 10000);
        const auto *service = worker.findChild<QLowEnergyService *>();
        QTRY_COMPARE_WITH_TIMEOUT(service->state(), QLowEnergyService::ServiceDiscovered, 10000);
    } else {
        QVERIFY(!worker.findChild<QLowEnergyService *>());
    }
    QCoreApplication::processEvents();
    QCOMPARE(state.count(), 0);
    QCOMPARE(missing.count(), 0); // a first bind is not retried: its time-out ends it
    QVERIFY(index_of_prefix(fake->calls(), "StartNotify") < 0);
    QVERIFY(fake->device_state(tool).value("connected").toBool());
    // The binding time-out then releases the link.
    worker.disconnect_device();
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QCOMPARE(states(state), QList<int>{NotConnected});
    QTRY_COMPARE(fake->device_state(tool).value("connected").toBool(), false);
}

void TestBleThread::disconnect_before_bind_changes_nothing()
{
    QVERIFY(fake->add_device("Quellix M", tool));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    worker.disconnect_device();
    QCoreApplication::processEvents();
    QCOMPARE(state.count(), 0);
    QCOMPARE(fake->calls(), QStringList());
}

void TestBleThread::disconnect_while_connecting_changes_nothing()
{
    QVERIFY(fake->add_device("Quellix M", tool, {{"known", false}}));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    worker.init_bluetooth(QBluetoothAddress(tool), QStringLiteral("Quellix M"));
    auto *const controller = worker.findChild<QLowEnergyController *>();
    QVERIFY(controller);
    QList<QLowEnergyController::ControllerState> seen;
    connect(controller, &QLowEnergyController::stateChanged, &worker,
            [&](QLowEnergyController::ControllerState s) {
                seen << s;
                if (s == QLowEnergyController::ConnectingState || s == QLowEnergyController::DiscoveringState)
                    worker.disconnect_device();
            });
    worker.connect_device();
    QVERIFY(fake->wait_for_call("StartDiscovery"));
    worker.disconnect_device(); // while the scan looks for the unknown address

    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QCOMPARE(states(state), QList<int>{Connected});
    QVERIFY(seen.contains(QLowEnergyController::ConnectingState));
    QVERIFY(seen.contains(QLowEnergyController::DiscoveringState));
    QVERIFY(index_of_prefix(fake->calls(), "Disconnect") < 0);
}

void TestBleThread::destroying_a_binding_worker_is_safe()
{
    QVERIFY(fake->add_device("Quellix M", tool));
    {
        BleThread worker(nullptr);
        bind(worker);
        QVERIFY(fake->wait_for_call("Connect " + tool));
    }
    // Nothing of the gone worker runs on; a new one binds the same tool normally.
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    QTRY_COMPARE(fake->device_state(tool).value("connected").toBool(), false);
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QCOMPARE(states(state), QList<int>{Connected});
}

void TestBleThread::bound_link_comes_back_data()
{
    QTest::addColumn<QString>("fault");
    // "at once": the worker must see it by itself, within a moment (BlueZ says nothing
    // when it dies, and an adapter switched off ends links in a burst).
    QTest::addColumn<bool>("at_once");

    QTest::newRow("link drops, tool stays in reach") << "drop" << false;
    QTest::newRow("tool out of reach, then back") << "gone" << false;
    QTest::newRow("tool gone until BlueZ forgot it") << "forgotten" << false;
    QTest::newRow("Bluetooth service killed and restarted") << "service" << true;
    QTest::newRow("adapter off and on") << "power" << true;
}

void TestBleThread::bound_link_comes_back()
{
    QFETCH(QString, fault);
    QFETCH(bool, at_once);

    QVERIFY(fake->add_device("Quellix M", tool));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    QSignalSpy lost(&worker, &BleThread::link_lost);
    QSignalSpy data(&worker, &BleThread::receive_data);
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QVERIFY(fake->notify(tool, FakeBluez::frame_for("1.00")));
    QTRY_COMPARE_WITH_TIMEOUT(data.count(), 1, 10000);
    QVERIFY(fake->clear_calls());

    if (fault == "drop") {
        QVERIFY(fake->drop_link(tool));
    } else if (fault == "gone" || fault == "forgotten") {
        QVERIFY(fake->set_in_range(tool, false));
        QVERIFY(fake->drop_link(tool));
    } else if (fault == "service") {
        QVERIFY(fake->stop_service());
    } else {
        QVERIFY(fake->set_powered(false));
    }
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, at_once ? 2000 : 10000);
    QCOMPARE(states(state), QList<int>{Connected}); // still bound: no NotConnected

    if (fault == "forgotten")
        QVERIFY(fake->forget_device(tool));
    if (fault != "drop") {
        // Nothing arrives while the tool is away; the worker keeps trying quietly.
        QTest::qWait(1500);
        QCOMPARE(states(state), QList<int>{Connected});
        QCOMPARE(lost.count(), 1);
        if (fault == "gone" || fault == "forgotten")
            QVERIFY(fake->set_in_range(tool, true));
        else if (fault == "service")
            QVERIFY(fake->start_service());
        else
            QVERIFY(fake->set_powered(true));
    }

    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 2, 15000);
    QCOMPARE(states(state), (QList<int>{Connected, Connected}));
    QCOMPARE(lost.count(), 1);
    // Notifications are enabled again on the new link, and readings go on.
    QVERIFY2(fake->wait_for_call("StartNotify " + tool + " f001"), qPrintable(fake->calls().join(", ")));
    const QByteArray frame = FakeBluez::frame_for("2.50");
    QVERIFY(fake->notify(tool, frame));
    QTRY_COMPARE_WITH_TIMEOUT(data.count(), 2, 10000);
    QCOMPARE(data.at(1).at(0).toByteArray(), frame);

    // The next drop is told again.
    QVERIFY(fake->drop_link(tool));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 3, 15000);
}

void TestBleThread::unbind_stops_the_reconnection()
{
    QVERIFY(fake->add_device("Quellix M", tool));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    QSignalSpy lost(&worker, &BleThread::link_lost);
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QVERIFY(fake->set_in_range(tool, false));
    QVERIFY(fake->drop_link(tool));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    // BlueZ is waiting for the tool on the worker's behalf.
    QTRY_VERIFY_WITH_TIMEOUT(fake->device_state(tool).value("connect_pending").toBool(), 10000);

    worker.disconnect_device();
    QCOMPARE(states(state), (QList<int>{Connected, NotConnected}));
    QTRY_VERIFY(!fake->device_state(tool).value("connect_pending").toBool());
    QVERIFY(fake->clear_calls());
    QVERIFY(fake->set_in_range(tool, true));
    QTest::qWait(1500);
    QVERIFY2(index_of_prefix(fake->calls(), "Connect") < 0, qPrintable(fake->calls().join(", ")));
    QCOMPARE(state.count(), 2);
    QVERIFY(!fake->device_state(tool).value("connected").toBool());
}

void TestBleThread::refusing_tool_is_retried_with_back_off()
{
    QVERIFY(fake->add_device("Quellix M", tool));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QVERIFY(fake->set_connect_behaviour(tool, "refuse"));
    QVERIFY(fake->drop_link(tool));
    QVERIFY(fake->clear_calls());
    QTest::qWait(4000);
    // Refusals answer within milliseconds: without a back-off this would be hundreds.
    const int tries = fake->calls().filter(QRegularExpression("^Connect ")).size();
    QVERIFY2(tries >= 2 && tries <= 6, qPrintable(QString::number(tries)));
    QVERIFY(fake->set_connect_behaviour(tool, "ok"));
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 2, 15000);
}

void TestBleThread::tool_back_without_its_service_is_retried_data()
{
    QTest::addColumn<QString>("layout"); // what the tool offers when it comes back
    QTest::addColumn<bool>("one_more");  // one more such attempt after the notice

    QTest::newRow("no tool service") << "no_service" << true;
    QTest::newRow("Tx without its descriptor") << "no_cccd" << false;
    QTest::newRow("tool service without Tx") << "no_tx" << false;
}

void TestBleThread::tool_back_without_its_service_is_retried()
{
    QFETCH(QString, layout);
    QFETCH(bool, one_more);

    QVERIFY(fake->add_device("Quellix M", tool));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    QSignalSpy lost(&worker, &BleThread::link_lost);
    QSignalSpy missing(&worker, &BleThread::service_missing);
    QSignalSpy data(&worker, &BleThread::receive_data);
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);

    QVERIFY(fake->set_layout(tool, layout));
    QVERIFY(fake->clear_calls());
    QVERIFY(fake->drop_link(tool));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    // Told once it has gone on for a few attempts, each of which reached the tool.
    QTRY_COMPARE_WITH_TIMEOUT(missing.count(), 1, 15000);
    QVERIFY2(fake->calls().filter(QRegularExpression("^Connect ")).size() >= 3,
             qPrintable(fake->calls().join(", ")));
    QCOMPARE(states(state), QList<int>{Connected}); // still bound
    if (one_more) {
        // The next attempt is given up as well (the last one's Disconnect may come late).
        QVERIFY(fake->clear_calls());
        const auto given_up = [this] {
            const QStringList calls = fake->calls();
            const int connect = index_of_prefix(calls, "Connect " + tool);
            return connect >= 0 && calls.indexOf("Disconnect " + tool, connect) > connect;
        };
        QTRY_VERIFY_WITH_TIMEOUT(given_up(), 10000);
        QCOMPARE(missing.count(), 1);
    }

    // The tool is whole again: the next attempt takes it, with notifications on.
    QVERIFY(fake->set_layout(tool, "full"));
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 2, 15000);
    QCOMPARE(states(state), (QList<int>{Connected, Connected}));
    QVERIFY(fake->wait_for_call("StartNotify " + tool + " f001"));
    const QByteArray frame = FakeBluez::frame_for("3.25");
    QVERIFY(fake->notify(tool, frame));
    QTRY_COMPARE_WITH_TIMEOUT(data.count(), 1, 10000);
    QCOMPARE(data.at(0).at(0).toByteArray(), frame);
    QCOMPARE(missing.count(), 1);
    QCOMPARE(lost.count(), 1);
}

void TestBleThread::only_tx_notifications_are_readings()
{
    QVERIFY(fake->add_device("Quellix M", tool, {{"layout", "two_notify"}}));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    QSignalSpy data(&worker, &BleThread::receive_data);
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QVERIFY(fake->wait_for_call("StartNotify " + tool + " f001"));

    // In the order sent: had the other characteristic's value been taken, it came first.
    const QByteArray reading = FakeBluez::frame_for("4.50");
    QVERIFY(fake->notify_on(tool, "f002", FakeBluez::frame_for("9.99")));
    QVERIFY(fake->notify(tool, reading));
    QTRY_COMPARE_WITH_TIMEOUT(data.count(), 1, 10000);
    QCOMPARE(data.at(0).at(0).toByteArray(), reading);
    QVERIFY(fake->notify_on(tool, "f002", FakeBluez::frame_for("9.98")));
    QVERIFY(fake->notify(tool, reading));
    QTRY_COMPARE_WITH_TIMEOUT(data.count(), 2, 10000);
    QCOMPARE(data.at(1).at(0).toByteArray(), reading);
}

void TestBleThread::battery_level_is_reported()
{
    QVERIFY(fake->add_device("Quellix M", tool, {{"battery", 64}}));
    BleThread worker(nullptr);
    QSignalSpy state(&worker, &BleThread::connect_state);
    QSignalSpy level(&worker, &BleThread::battery_level);
    QSignalSpy data(&worker, &BleThread::receive_data);
    bind(worker);
    QTRY_COMPARE_WITH_TIMEOUT(level.count(), 1, 10000);
    QCOMPARE(level.at(0).at(0).toInt(), 64);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 10000);
    QVERIFY(fake->set_battery(tool, 12));
    QTRY_COMPARE_WITH_TIMEOUT(level.count(), 2, 10000);
    QCOMPARE(level.at(1).at(0).toInt(), 12);
    // A level is no reading.
    QCoreApplication::processEvents();
    QCOMPARE(data.count(), 0);
}

QTEST_GUILESS_MAIN(TestBleThread)
#include "test_blethread.moc"
