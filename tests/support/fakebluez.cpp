#include "tests/support/fakebluez.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>

namespace {

const QString service_name = QStringLiteral("org.bluez");
const QString control_name = QStringLiteral("org.quellix.FakeBluez");
const QString control_path = QStringLiteral("/org/quellix/fake");
const QString control_interface = QStringLiteral("org.quellix.FakeBluez1");
const int call_timeout_ms = 10000;

// Debian's python3-dbus and python3-gi exist only for the system interpreter; the
// python3 first on PATH may be another build without them.
QString python_interpreter()
{
    const QString system_python = QStringLiteral("/usr/bin/python3");
    return QFileInfo::exists(system_python) ? system_python : QStringLiteral("python3");
}

int instance_counter = 0;

} // namespace

FakeBluez::FakeBluez()
    : connection_name(QStringLiteral("fakebluez-control-%1").arg(++instance_counter))
{
    if (!dir.isValid()) {
        failure = QStringLiteral("no temporary folder: %1").arg(dir.errorString());
        return;
    }
    // Forwarded so that a traceback of the stand-in shows in the test's output and a
    // full pipe can never stall it.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setProgram(python_interpreter());
    process.setArguments({QStringLiteral(QUELLIX_FAKEBLUEZ_SCRIPT),
                          QStringLiteral("--bus-dir"), dir.path()});
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(10000)) {
        failure = QStringLiteral("cannot start the stand-in: %1").arg(process.errorString());
        return;
    }

    // The stand-in prints "READY <address>" once it owns org.bluez.
    QDeadlineTimer deadline(20000);
    while (address.isEmpty()) {
        if (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("READY ")))
                address = line.mid(6);
            continue;
        }
        if (process.state() != QProcess::Running) {
            failure = QStringLiteral("the stand-in ended before it was ready (exit code %1)")
                          .arg(process.exitCode());
            return;
        }
        if (deadline.hasExpired()) {
            failure = QStringLiteral("the stand-in did not get ready within 20 s");
            return;
        }
        process.waitForReadyRead(100);
    }

    QDBusConnection bus = QDBusConnection::connectToBus(address, connection_name);
    while (!bus.isConnected() || !bus.interface()
           || !bus.interface()->isServiceRegistered(service_name).value()
           || !bus.interface()->isServiceRegistered(control_name).value()) {
        if (deadline.hasExpired()) {
            failure = QStringLiteral("org.bluez is not owned on %1").arg(address);
            return;
        }
        QTest::qWait(20);
    }

    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.64");
    started = true;
}

FakeBluez::~FakeBluez()
{
    QDBusConnection::disconnectFromBus(connection_name);
    if (process.state() != QProcess::NotRunning) {
        process.terminate(); // the stand-in ends its bus on SIGTERM
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
}

QProcessEnvironment FakeBluez::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    env.insert(QStringLiteral("BLUETOOTH_FORCE_DBUS_LE_VERSION"), QStringLiteral("5.64"));
    return env;
}

QDBusMessage FakeBluez::call(const QString &method, const QVariantList &args) const
{
    if (!started)
        return QDBusMessage::createError(QStringLiteral("org.quellix.FakeBluez1.Error.NotStarted"),
                                         failure);
    QDBusMessage message =
        QDBusMessage::createMethodCall(control_name, control_path, control_interface, method);
    message.setArguments(args);
    const QDBusMessage reply = QDBusConnection(connection_name)
                                   .call(message, QDBus::Block, call_timeout_ms);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("FakeBluez: %s failed: %s %s", qPrintable(method), qPrintable(reply.errorName()),
                 qPrintable(reply.errorMessage()));
    return reply;
}

bool FakeBluez::call_ok(const QString &method, const QVariantList &args) const
{
    return call(method, args).type() == QDBusMessage::ReplyMessage;
}

bool FakeBluez::add_device(const QString &name, const QString &address,
                           const QVariantMap &options)
{
    return call_ok(QStringLiteral("AddDevice"), {address, name, options});
}

bool FakeBluez::remove_device(const QString &address)
{
    return call_ok(QStringLiteral("RemoveDevice"), {address});
}

bool FakeBluez::forget_device(const QString &address)
{
    return call_ok(QStringLiteral("ForgetDevice"), {address});
}

bool FakeBluez::notify(const QString &address, const QByteArray &value, int wait_ms)
{
    QDeadlineTimer deadline(wait_ms);
    for (;;) {
        const QDBusMessage reply = call(QStringLiteral("Notify"), {address, value});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        if (reply.arguments().value(0).toBool())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
}

bool FakeBluez::notify_on(const QString &address, const QString &uuid, const QByteArray &value)
{
    const QDBusMessage reply = call(QStringLiteral("NotifyOn"), {address, uuid, value});
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

bool FakeBluez::set_layout(const QString &address, const QString &layout)
{
    return call_ok(QStringLiteral("SetLayout"), {address, layout});
}

bool FakeBluez::drop_link(const QString &address)
{
    const QDBusMessage reply = call(QStringLiteral("DropLink"), {address});
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

bool FakeBluez::set_connect_behaviour(const QString &address, const QString &behaviour)
{
    return call_ok(QStringLiteral("SetConnectBehaviour"), {address, behaviour});
}

bool FakeBluez::set_in_range(const QString &address, bool in_range)
{
    return call_ok(QStringLiteral("SetInRange"), {address, in_range});
}

bool FakeBluez::set_powered(bool powered)
{
    return call_ok(QStringLiteral("SetPowered"), {powered});
}

bool FakeBluez::stop_service()
{
    return call_ok(QStringLiteral("StopService"), {});
}

bool FakeBluez::start_service()
{
    return call_ok(QStringLiteral("StartService"), {});
}

bool FakeBluez::set_battery(const QString &address, int percent)
{
    return call_ok(QStringLiteral("SetBattery"),
                   {address, QVariant::fromValue(uchar(qBound(0, percent, 100)))});
}

bool FakeBluez::set_timing(const QString &name, uint ms)
{
    return call_ok(QStringLiteral("SetTiming"), {name, ms});
}

QVariantMap FakeBluez::device_state(const QString &address) const
{
    const QDBusMessage reply = call(QStringLiteral("DeviceState"), {address});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariantMap();
    return qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

QVariantMap FakeBluez::adapter_state() const
{
    const QDBusMessage reply = call(QStringLiteral("AdapterState"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariantMap();
    return qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

QStringList FakeBluez::calls() const
{
    const QDBusMessage reply = call(QStringLiteral("Calls"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QStringList();
    return reply.arguments().at(0).toStringList();
}

bool FakeBluez::clear_calls()
{
    return call_ok(QStringLiteral("ClearCalls"), {});
}

bool FakeBluez::wait_for_call(const QString &entry, int timeout_ms) const
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        if (calls().contains(entry))
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
}

QByteArray FakeBluez::frame_for(const QString &reading, bool inch)
{
    QProcess encoder;
    QStringList args{QStringLiteral(QUELLIX_FAKEBLUEZ_SCRIPT), QStringLiteral("encode"), reading};
    if (inch)
        args << QStringLiteral("in");
    encoder.start(python_interpreter(), args, QIODevice::ReadOnly);
    if (!encoder.waitForFinished(20000) || encoder.exitStatus() != QProcess::NormalExit
        || encoder.exitCode() != 0)
        return QByteArray();
    return QByteArray::fromHex(encoder.readAllStandardOutput().trimmed());
}

void FakeBluez::start_console(QProcess &console, const QStringList &tools) const
{
    QStringList args{QStringLiteral(QUELLIX_FAKEBLUEZ_SCRIPT), QStringLiteral("console"),
                     QStringLiteral("--address"), address};
    for (const QString &tool : tools)
        args << QStringLiteral("--tool") << tool;
    console.setProcessEnvironment(environment());
    console.start(python_interpreter(), args);
}

bool FakeBluez::reset()
{
    return call_ok(QStringLiteral("Reset"), {});
}
