// The BlueZ stand-in seen through the real Qt Bluetooth classes: what the link worker
// and the discovery dialog rely on when they are tested against it.

#include "base/config.h"
#include "link/framedecoder.h"
#include "tests/support/fakebluez.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString tool_m = QStringLiteral("C0:FF:EE:00:00:01");
const QString tool_s = QStringLiteral("C0:FF:EE:00:00:02");
const QBluetoothUuid tool_service(quint16(0xFEFE));
const QBluetoothUuid tx_characteristic(quint16(0xF001));

} // namespace

class TestFakeBluez final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void discovery_reports_known_and_scanned_tools();
    void controller_links_and_receives_notifications();
    void link_ends_data();
    void link_ends();
    void hung_connect_waits_until_reset();
    void console_readings_decode_as_typed_data();
    void console_readings_decode_as_typed();
    void console_sends_every_line_of_a_paste();

private:
    // Connects a central to address and waits for connected(); null on failure.
    QLowEnergyController *connect_central(const QString &address);

    QScopedPointer<FakeBluez> fake;
    QTemporaryDir config_dir;
};

void TestFakeBluez::initTestCase()
{
    QVERIFY(config_dir.isValid());
    set_config_directory_for_tests(config_dir.path());
    qRegisterMetaType<QLowEnergyController::Error>();
    qRegisterMetaType<QLowEnergyService::ServiceState>();
    fake.reset(new FakeBluez);
    QVERIFY2(fake->ok(), qPrintable(fake->error()));
}

void TestFakeBluez::init()
{
    QVERIFY(fake->reset());
}

QLowEnergyController *TestFakeBluez::connect_central(const QString &address)
{
    auto *controller = QLowEnergyController::createCentral(
        QBluetoothDeviceInfo(QBluetoothAddress(address), QStringLiteral("Quellix M"), 0), this);
    QSignalSpy connected(controller, &QLowEnergyController::connected);
    controller->connectToDevice();
    if (!connected.wait(5000)) {
        delete controller;
        return nullptr;
    }
    return controller;
}

void TestFakeBluez::discovery_reports_known_and_scanned_tools()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool_m));
    QVERIFY(fake->add_device(QStringLiteral("Quellix S"), tool_s, {{"known", false}}));
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), QStringLiteral("c0:ff:ee:00:00:03"),
                             {{"mode", "dual"}}));

    QBluetoothDeviceDiscoveryAgent agent;
    agent.setLowEnergyDiscoveryTimeout(0);
    QSignalSpy discovered(&agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered);
    agent.start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    QVERIFY(agent.isActive());

    // The known tools come at once from BlueZ's cache (RSSI 0); the other one once heard,
    // and every RSSI change reports a device again.
    QHash<QString, QList<QBluetoothDeviceInfo>> reports;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (; !discovered.isEmpty(); discovered.removeFirst()) {
                const auto info = discovered.first().at(0).value<QBluetoothDeviceInfo>();
                reports[info.address().toString()] << info;
            }
            return reports.value(tool_s).size() >= 2;
        }(),
        10000);
    QCOMPARE(reports.value(tool_m).value(0).rssi(), qint16(0));
    QCOMPARE(reports.value(tool_m).value(0).name(), QStringLiteral("Quellix M"));
    QCOMPARE(reports.value(tool_m).value(0).coreConfigurations(),
             QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    QVERIFY(reports.value(tool_s).value(0).rssi() < 0);
    QCOMPARE(reports.value(QStringLiteral("C0:FF:EE:00:00:03")).value(0).coreConfigurations(),
             QBluetoothDeviceInfo::BaseRateAndLowEnergyCoreConfiguration);

    QSignalSpy canceled(&agent, &QBluetoothDeviceDiscoveryAgent::canceled);
    agent.stop();
    QVERIFY(canceled.count() == 1 || canceled.wait(5000));
    QVERIFY(fake->wait_for_call(QStringLiteral("StopDiscovery")));
    QVERIFY(!fake->adapter_state().value("discovering").toBool());
    const QStringList calls = fake->calls();
    QCOMPARE(calls.mid(0, 2), QStringList({QStringLiteral("SetDiscoveryFilter Transport=le"),
                                           QStringLiteral("StartDiscovery")}));
}

void TestFakeBluez::controller_links_and_receives_notifications()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool_m));
    QScopedPointer<QLowEnergyController> controller(connect_central(tool_m));
    QVERIFY(controller);

    QSignalSpy finished(controller.data(), &QLowEnergyController::discoveryFinished);
    controller->discoverServices();
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    QVERIFY(controller->services().contains(tool_service));

    QScopedPointer<QLowEnergyService> service(controller->createServiceObject(tool_service));
    QVERIFY(service);
    service->discoverDetails();
    QTRY_COMPARE(service->state(), QLowEnergyService::ServiceDiscovered);
    const QLowEnergyCharacteristic tx = service->characteristic(tx_characteristic);
    QVERIFY(tx.isValid());
    const QLowEnergyDescriptor cccd =
        tx.descriptor(QBluetoothUuid::ClientCharacteristicConfiguration);
    QVERIFY(cccd.isValid());

    QSignalSpy changed(service.data(), &QLowEnergyService::characteristicChanged);
    QSignalSpy written(service.data(), &QLowEnergyService::descriptorWritten);
    service->writeDescriptor(cccd, QByteArray::fromHex("0100"));
    QVERIFY(written.wait(5000));
    QVERIFY(fake->calls().contains(QStringLiteral("StartNotify ") + tool_m + QStringLiteral(" f001")));

    // Equal values in a row are separate readings; lengths are not checked by anyone.
    const QList<QByteArray> frames = {QByteArray::fromHex("0020001234"),
                                      QByteArray::fromHex("0020001234"), QByteArray("\x01", 1),
                                      QByteArray::fromHex("00a000056000")};
    for (const QByteArray &frame : frames)
        QVERIFY(fake->notify(tool_m, frame));
    QTRY_COMPARE(changed.count(), frames.size());
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(changed.at(i).at(1).toByteArray(), frames.at(i));

    service->writeDescriptor(cccd, QByteArray::fromHex("0000"));
    QVERIFY(written.wait(5000));
    QVERIFY(fake->calls().contains(QStringLiteral("StopNotify ") + tool_m + QStringLiteral(" f001")));
    QVERIFY(!fake->notify(tool_m, frames.first(), 0));

    QSignalSpy disconnected(controller.data(), &QLowEnergyController::disconnected);
    controller->disconnectFromDevice();
    QVERIFY(disconnected.wait(5000));
    QCOMPARE(controller->state(), QLowEnergyController::UnconnectedState);
    QVERIFY(!fake->device_state(tool_m).value("connected").toBool());
    // The 0x2902 descriptor itself is never written: BlueZ does not allow it.
    for (const QString &call : fake->calls())
        QVERIFY2(!call.startsWith(QLatin1String("WriteValue")), qPrintable(call));
}

void TestFakeBluez::link_ends_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QLowEnergyController::Error>("error");
    QTest::addColumn<bool>("disconnected");
    QTest::addColumn<bool>("connect_called");

    QTest::newRow("refused connect: error, no disconnected()")
        << "refuse" << tool_m << QLowEnergyController::UnknownError << false << true;
    QTest::newRow("never scanned: no Connect at all")
        << "unknown" << tool_s << QLowEnergyController::UnknownRemoteDeviceError << false
        << false;
    QTest::newRow("forgotten by BlueZ: no Connect at all")
        << "forget" << tool_m << QLowEnergyController::UnknownRemoteDeviceError << false
        << false;
    QTest::newRow("tool switched off")
        << "drop" << tool_m << QLowEnergyController::NoError << true << true;
    QTest::newRow("adapter powered off")
        << "power_off" << tool_m << QLowEnergyController::NoError << true << true;
}

void TestFakeBluez::link_ends()
{
    QFETCH(QString, how);
    QFETCH(QString, address);
    QFETCH(QLowEnergyController::Error, error);
    QFETCH(bool, disconnected);
    QFETCH(bool, connect_called);

    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool_m));
    QVERIFY(fake->add_device(QStringLiteral("Quellix S"), tool_s, {{"known", false}}));
    if (how == QLatin1String("refuse"))
        QVERIFY(fake->set_connect_behaviour(tool_m, QStringLiteral("refuse")));
    if (how == QLatin1String("forget"))
        QVERIFY(fake->forget_device(tool_m));

    QScopedPointer<QLowEnergyController> controller(QLowEnergyController::createCentral(
        QBluetoothDeviceInfo(QBluetoothAddress(address), QStringLiteral("Quellix"), 0)));
    QSignalSpy connected(controller.data(), &QLowEnergyController::connected);
    QSignalSpy gone(controller.data(), &QLowEnergyController::disconnected);
    QSignalSpy errors(controller.data(), QOverload<QLowEnergyController::Error>::of(
                                             &QLowEnergyController::error));
    controller->connectToDevice();
    if (how == QLatin1String("drop") || how == QLatin1String("power_off")) {
        QVERIFY(connected.wait(5000));
        QVERIFY(how == QLatin1String("drop") ? fake->drop_link(tool_m)
                                             : fake->set_powered(false));
        QVERIFY(gone.wait(5000));
    } else {
        QTRY_COMPARE(controller->state(), QLowEnergyController::UnconnectedState);
    }
    QCOMPARE(controller->state(), QLowEnergyController::UnconnectedState);
    QCOMPARE(controller->error(), error);
    QCOMPARE(gone.count(), disconnected ? 1 : 0);
    QCOMPARE(errors.isEmpty(), error == QLowEnergyController::NoError);
    QCOMPARE(fake->calls().contains(QStringLiteral("Connect ") + address), connect_called);
}

// "hang" keeps Connect unanswered (Qt would give up after 25 s); a reset between cases
// answers it, so no case inherits a pending connect.
void TestFakeBluez::hung_connect_waits_until_reset()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool_m, {{"connect", "hang"}}));
    QScopedPointer<QLowEnergyController> controller(QLowEnergyController::createCentral(
        QBluetoothDeviceInfo(QBluetoothAddress(tool_m), QStringLiteral("Quellix M"), 0)));
    controller->connectToDevice();
    QVERIFY(fake->wait_for_call(QStringLiteral("Connect ") + tool_m));
    QVERIFY(fake->device_state(tool_m).value("connect_pending").toBool());
    QCOMPARE(controller->state(), QLowEnergyController::ConnectingState);

    QVERIFY(fake->reset());
    QTRY_COMPARE(controller->state(), QLowEnergyController::UnconnectedState);
    QCOMPARE(controller->error(), QLowEnergyController::UnknownError);
}

// What a user types in the try-it console must reach the program as that reading.
void TestFakeBluez::console_readings_decode_as_typed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("inch");
    QTest::addColumn<QString>("decoded"); // empty: the console refuses the line

    QTest::newRow("two decimals") << "12.34" << false << "12.34";
    QTest::newRow("negative, one decimal") << "-5.6" << false << "-5.6";
    QTest::newRow("inch, four decimals") << "0.4865" << true << "0.4865";
    QTest::newRow("whole number") << "100" << false << "100";
    QTest::newRow("largest with two decimals") << "9999.99" << false << "9999.99";
    QTest::newRow("five decimals") << "0.00007" << false << "7e-05";
    QTest::newRow("negative zero") << "-0" << false << "0";
    QTest::newRow("seven digits refused") << "1234567" << false << "";
    QTest::newRow("six decimals refused") << "1.234567" << false << "";
    QTest::newRow("not a number refused") << "1,5" << false << "";
}

void TestFakeBluez::console_readings_decode_as_typed()
{
    QFETCH(QString, typed);
    QFETCH(bool, inch);
    QFETCH(QString, decoded);

    const QByteArray frame = FakeBluez::frame_for(typed, inch);
    if (decoded.isEmpty()) {
        QVERIFY2(frame.isEmpty(), frame.toHex().constData());
        return;
    }
    QCOMPARE(frame.size(), 5);
    QCOMPARE(bool(frame.at(1) & 0x40), inch);
    QCOMPARE(decode_frame(frame), decoded);
}

// Lines that reach the console together (pasted, or typed ahead) each become a reading.
void TestFakeBluez::console_sends_every_line_of_a_paste()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool_m));
    QScopedPointer<QLowEnergyController> controller(connect_central(tool_m));
    QVERIFY(controller);
    QSignalSpy finished(controller.data(), &QLowEnergyController::discoveryFinished);
    controller->discoverServices();
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    QScopedPointer<QLowEnergyService> service(controller->createServiceObject(tool_service));
    QVERIFY(service);
    service->discoverDetails();
    QTRY_COMPARE(service->state(), QLowEnergyService::ServiceDiscovered);
    const QLowEnergyCharacteristic tx = service->characteristic(tx_characteristic);
    QSignalSpy written(service.data(), &QLowEnergyService::descriptorWritten);
    service->writeDescriptor(tx.descriptor(QBluetoothUuid::ClientCharacteristicConfiguration),
                             QByteArray::fromHex("0100"));
    QVERIFY(written.wait(5000));
    QVERIFY(fake->wait_for_call(QStringLiteral("StartNotify ") + tool_m + QStringLiteral(" f001")));

    QSignalSpy changed(service.data(), &QLowEnergyService::characteristicChanged);
    QProcess console;
    fake->start_console(console, {QStringLiteral("m=") + tool_m});
    QVERIFY(console.waitForStarted(10000));
    QStringList expected;
    QByteArray paste;
    for (int i = 1; i <= 80; ++i) {
        expected << QStringLiteral("%1.5").arg(i);
        paste += "m " + expected.last().toUtf8() + '\n';
    }
    // All at once, with the input left open as a terminal's is; a last line without its
    // line feed counts when the input ends.
    const QString last = expected.takeLast();
    paste.chop(last.size() + 3);
    console.write(paste);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), expected.size(), 20000);
    console.write("m " + last.toUtf8());
    console.closeWriteChannel();
    expected << last;
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), expected.size(), 20000);
    QVERIFY(console.state() == QProcess::NotRunning || console.waitForFinished(10000));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);
    QStringList received;
    for (const QList<QVariant> &signal : qAsConst(changed))
        received << decode_frame(signal.at(1).toByteArray());
    QCOMPARE(received, expected);
}

QTEST_GUILESS_MAIN(TestFakeBluez)
#include "test_fakebluez.moc"
