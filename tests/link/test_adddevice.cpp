#include "base/config.h"
#include "ui/adddevice.h"
#include "tests/support/fakebluez.h"
#include "ui_adddevice.h"

#include <QApplication>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString tool_m = QStringLiteral("C0:FF:EE:00:00:01");
const QString tool_s = QStringLiteral("C0:FF:EE:00:00:02");

QStringList item_texts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

} // namespace

// The discovery dialog on the real discovery agent, against the BlueZ stand-in.
class TestAddDevice final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void lists_only_accepted_low_energy_names_data();
    void lists_only_accepted_low_energy_names();
    void custom_name_line_and_double_click_result();
    void custom_name_of_data();
    void custom_name_of();
    void one_item_per_tool_however_often_reported();
    void search_clears_the_list_and_buttons_follow_the_scan();
    void closing_rejects();
    void tells_why_no_search_runs_data();
    void tells_why_no_search_runs();
    void opening_searches_at_once_data();
    void opening_searches_at_once();

private:
    void write_setting(const QString &key, const QVariant &value);

    std::unique_ptr<FakeBluez> fake;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestAddDevice::initTestCase()
{
    fake.reset(new FakeBluez);
    QVERIFY2(fake->ok(), qPrintable(fake->error()));
}

void TestAddDevice::init()
{
    QVERIFY(fake->reset());
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    set_config_directory_for_tests(dir->path());
}

void TestAddDevice::cleanupTestCase() { fake.reset(); }

void TestAddDevice::write_setting(const QString &key, const QVariant &value)
{
    QSettings ini(dir->filePath("config.ini"), QSettings::IniFormat);
    ini.setValue(key, value);
    ini.sync();
    QCOMPARE(ini.status(), QSettings::NoError);
}

void TestAddDevice::lists_only_accepted_low_energy_names_data()
{
    QTest::addColumn<QVariant>("filter"); // invalid: no filter_name key
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("listed");

    const QVariant none;
    QTest::newRow("default filter, second name") << none << "Quellix S" << "le" << true;
    QTest::newRow("default filter, first name") << none << "Quellix M" << "le" << true;
    QTest::newRow("letter case differs") << none << "quellix S" << "le" << false;
    QTest::newRow("further character") << none << "Quellix S2" << "le" << false;
    QTest::newRow("leading blank") << none << " Quellix S" << "le" << false;
    QTest::newRow("prefix only") << none << "Quellix" << "le" << false;
    QTest::newRow("blank after separator keeps first") << QVariant("Quellix M; Quellix S") << "Quellix M"
                                                       << "le" << true;
    QTest::newRow("blank after separator loses second") << QVariant("Quellix M; Quellix S") << "Quellix S"
                                                        << "le" << false;
    QTest::newRow("blank after separator is part of the name") << QVariant("Quellix M; Quellix S")
                                                               << " Quellix S" << "le" << true;
    QTest::newRow("empty part accepts empty name") << QVariant("Quellix M;") << "" << "le" << true;
    QTest::newRow("no empty part, empty name") << none << "" << "le" << false;
    QTest::newRow("present but empty key, empty name") << QVariant("") << "" << "le" << true;
    QTest::newRow("present but empty key, tool name") << QVariant("") << "Quellix M" << "le" << false;
    QTest::newRow("own filter") << QVariant("Gauge A;Gauge B") << "Gauge B" << "le" << true;
    QTest::newRow("dual-mode device with accepted name") << none << "Quellix M" << "dual" << false;
    QTest::newRow("classic device with accepted name") << none << "Quellix M" << "classic" << false;
}

void TestAddDevice::lists_only_accepted_low_energy_names()
{
    QFETCH(QVariant, filter);
    QFETCH(QString, name);
    QFETCH(QString, mode);
    QFETCH(bool, listed);

    if (filter.isValid())
        write_setting("MAIN/filter_name", filter);
    // The stand-in would report an empty name as the address; "alias" forces it.
    QVERIFY(fake->add_device(name, tool_m, {{"mode", mode}, {"alias", name}}));
    // A second tool, always accepted, marks the point where the scan has reported.
    const QString marker = filter.isValid() ? filter.toString().section(';', 0, 0) : "Quellix S";
    const bool with_marker = !marker.isEmpty() && marker != name;
    if (with_marker)
        QVERIFY(fake->add_device(marker, tool_s, {{"alias", marker}, {"known", false}}));

    AddDevice dialog(nullptr);
    QSignalSpy reports(dialog.agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered);
    QTest::mouseClick(dialog.ui->pushButton_scan, Qt::LeftButton);
    if (with_marker)
        QTRY_VERIFY_WITH_TIMEOUT(dialog.ui->listWidget->findItems(tool_s, Qt::MatchEndsWith).size() == 1,
                                 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(reports.count() >= 1, 10000);

    const QList<QListWidgetItem *> found = dialog.ui->listWidget->findItems(tool_m, Qt::MatchEndsWith);
    QCOMPARE(found.size(), listed ? 1 : 0);
    if (listed) {
        QCOMPARE(found.at(0)->text(), name + "\n" + tool_m);
        QCOMPARE(found.at(0)->data(Qt::UserRole + 1).toString(), tool_m);
    }
}

void TestAddDevice::custom_name_line_and_double_click_result()
{
    write_setting("MAIN/table",
                  QString(R"([{"Mac":"C0:FF:EE:00:00:09","BluetoothName":"Other"},)"
                          R"({"Mac":"%1","BluetoothName":"Bench caliper"}])")
                      .arg(tool_m));
    QVERIFY(fake->add_device("Quellix M", tool_m));
    QVERIFY(fake->add_device("Quellix S", tool_s));

    AddDevice dialog(nullptr);
    QTimer::singleShot(0, &dialog, [&] {
        QTest::mouseClick(dialog.ui->pushButton_scan, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ui->listWidget->count(), 2, 10000);
        QListWidget *const list = dialog.ui->listWidget;
        QListWidgetItem *const item = list->findItems(tool_m, Qt::MatchEndsWith).value(0);
        QVERIFY(item);
        QCOMPARE(item->text(), "Quellix M\n(Custom name:Bench caliper)\n" + tool_m);
        QCOMPARE(list->findItems(tool_s, Qt::MatchEndsWith).value(0)->text(), "Quellix S\n" + tool_s);
        const QPoint centre = list->visualItemRect(item).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    });
    QTimer::singleShot(20000, &dialog, &QDialog::reject); // never hang on a failure
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.device_name, QString("Quellix M"));
    QCOMPARE(dialog.device_address, tool_m);
}

void TestAddDevice::custom_name_of_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("expected");

    const QString mac = tool_m;
    QTest::newRow("no table") << "" << "";
    QTest::newRow("not JSON") << "[{\"Mac\":" << "";
    QTest::newRow("object at top level") << QString(R"({"Mac":"%1","BluetoothName":"X"})").arg(mac) << "";
    QTest::newRow("first match wins")
        << QString(R"([{"Mac":"%1","BluetoothName":"A"},{"Mac":"%1","BluetoothName":"B"}])").arg(mac) << "A";
    QTest::newRow("address compared exactly") << QString(R"([{"Mac":"%1","BluetoothName":"A"}])")
                                                     .arg(mac.toLower())
                                              << "";
    QTest::newRow("no display name stored") << QString(R"([{"Mac":"%1"}])").arg(mac) << "";
    QTest::newRow("non-ASCII display name") << QString(R"([{"Mac":"%1","BluetoothName":"卡尺一"}])").arg(mac)
                                            << "卡尺一";
}

void TestAddDevice::custom_name_of()
{
    QFETCH(QString, table);
    QFETCH(QString, expected);

    if (!table.isEmpty())
        write_setting("MAIN/table", table);
    const AddDevice dialog(nullptr);
    QCOMPARE(dialog.table_json, table);
    QCOMPARE(dialog.custom_name_of(tool_m), expected);
}

void TestAddDevice::one_item_per_tool_however_often_reported()
{
    QVERIFY(fake->set_timing("rssi_interval_ms", 50));
    QVERIFY(fake->add_device("Quellix M", tool_m, {{"known", false}}));
    QVERIFY(fake->add_device("Quellix S", tool_s, {{"known", false}}));

    AddDevice dialog(nullptr);
    QSignalSpy reports(dialog.agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered);
    QTest::mouseClick(dialog.ui->pushButton_scan, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() >= 10, 20000);
    QCOMPARE(item_texts(dialog.ui->listWidget),
             (QStringList{"Quellix M\n" + tool_m, "Quellix S\n" + tool_s}));
}

void TestAddDevice::search_clears_the_list_and_buttons_follow_the_scan()
{
    QVERIFY(fake->add_device("Quellix M", tool_m));
    AddDevice dialog(nullptr);
    QPushButton *const scan = dialog.ui->pushButton_scan;
    QPushButton *const stop = dialog.ui->pushButton_stop;
    QVERIFY(scan->isEnabled());
    QVERIFY(!stop->isEnabled());

    QTest::mouseClick(scan, Qt::LeftButton);
    QVERIFY(!scan->isEnabled());
    QVERIFY(stop->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(item_texts(dialog.ui->listWidget), QStringList{"Quellix M\n" + tool_m}, 10000);

    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_VERIFY(scan->isEnabled() && !stop->isEnabled());
    QVERIFY2(fake->wait_for_call("StopDiscovery"), qPrintable(fake->calls().join(", ")));
    // The list keeps its items after the scan.
    QCOMPARE(dialog.ui->listWidget->count(), 1);

    QVERIFY(fake->remove_device(tool_m));
    QVERIFY(fake->add_device("Quellix S", tool_s));
    QTest::mouseClick(scan, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(item_texts(dialog.ui->listWidget), QStringList{"Quellix S\n" + tool_s}, 10000);
}

void TestAddDevice::closing_rejects()
{
    // The previous case's dialog stopped its scan on another connection than the
    // stand-in's reset: let that StopDiscovery land before calls are watched.
    QTRY_COMPARE(fake->adapter_state().value("discovery_sessions").toUInt(), 0u);
    QVERIFY(fake->clear_calls());
    QVERIFY(fake->add_device("Quellix M", tool_m));
    {
        AddDevice dialog(nullptr);
        QTimer::singleShot(0, &dialog, [&] {
            QTest::mouseClick(dialog.ui->pushButton_scan, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(dialog.ui->listWidget->count(), 1, 10000);
            dialog.close();
        });
        QTimer::singleShot(20000, &dialog, &QDialog::accept); // shows as a failure, never hangs
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(dialog.device_name.isEmpty());
        QVERIFY(dialog.device_address.isEmpty());
        QVERIFY(!fake->calls().contains("StopDiscovery"));
    }
    // The scan ends with the dialog.
    QVERIFY(fake->wait_for_call("StopDiscovery"));
}

void TestAddDevice::tells_why_no_search_runs_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("while_searching"); // else before the search
    QTest::addColumn<QString>("reason");

    QTest::newRow("adapter off") << "power" << false << "Bluetooth is switched off.";
    QTest::newRow("no Bluetooth service") << "service" << false << "No Bluetooth adapter or Bluetooth service";
    QTest::newRow("adapter switched off while searching") << "power" << true << "Bluetooth is switched off.";
    QTest::newRow("Bluetooth service ends while searching")
        << "service" << true << "No Bluetooth adapter or Bluetooth service";
}

void TestAddDevice::tells_why_no_search_runs()
{
    QFETCH(QString, fault);
    QFETCH(bool, while_searching);
    QFETCH(QString, reason);

    QVERIFY(fake->add_device("Quellix M", tool_m));
    if (!while_searching)
        QVERIFY(fault == "power" ? fake->set_powered(false) : fake->stop_service());
    AddDevice dialog(nullptr);
    dialog.show();
    QLabel *const problem = dialog.findChild<QLabel *>("label_problem");
    QVERIFY(problem);
    QVERIFY(!problem->isVisible());
    QTest::mouseClick(dialog.ui->pushButton_scan, Qt::LeftButton);
    if (while_searching) {
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ui->listWidget->count(), 1, 10000);
        QVERIFY(!problem->isVisible());
        QVERIFY(fault == "power" ? fake->set_powered(false) : fake->stop_service());
    }
    // Told at once, not after a scan's worth of waiting.
    QTRY_VERIFY_WITH_TIMEOUT(problem->isVisible(), 2000);
    QVERIFY2(problem->text().startsWith(reason), qPrintable(problem->text()));
    QVERIFY(dialog.ui->pushButton_scan->isEnabled());
    QVERIFY(!dialog.ui->pushButton_stop->isEnabled());

    // Once Bluetooth is back, searching again works and the reason goes away.
    QVERIFY(fault == "power" ? fake->set_powered(true) : fake->start_service());
    QTest::mouseClick(dialog.ui->pushButton_scan, Qt::LeftButton);
    QVERIFY(!problem->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(item_texts(dialog.ui->listWidget), QStringList{"Quellix M\n" + tool_m}, 10000);
    QTest::mouseClick(dialog.ui->pushButton_stop, Qt::LeftButton);
    QTRY_VERIFY(dialog.ui->pushButton_scan->isEnabled());
}

void TestAddDevice::opening_searches_at_once_data()
{
    QTest::addColumn<QString>("fault"); // empty: Bluetooth is fine
    QTest::addColumn<QString>("reason");
    QTest::newRow("tools listed without a click") << "" << "";
    QTest::newRow("no Bluetooth service told at once") << "service" << "No Bluetooth adapter or Bluetooth service";
    QTest::newRow("adapter off told at once") << "power" << "Bluetooth is switched off.";
}

// Opened (the first time or again), the dialog searches by itself: the operator sees the
// tools, or why there are none, without pressing "Search Device".
void TestAddDevice::opening_searches_at_once()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QVERIFY(fake->add_device("Quellix M", tool_m));
    if (!fault.isEmpty())
        QVERIFY(fault == "power" ? fake->set_powered(false) : fake->stop_service());
    for (int opening = 0; opening < 2; ++opening) {
        AddDevice dialog(nullptr);
        dialog.show();
        QLabel *const problem = dialog.findChild<QLabel *>("label_problem");
        if (fault.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(item_texts(dialog.ui->listWidget), QStringList{"Quellix M\n" + tool_m}, 10000);
            QVERIFY(!dialog.ui->pushButton_scan->isEnabled());
            QVERIFY(!problem->isVisible());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(problem->isVisible(), 2000);
            QVERIFY2(problem->text().startsWith(reason), qPrintable(problem->text()));
            QVERIFY(dialog.ui->pushButton_scan->isEnabled());
        }
    }
    if (!fault.isEmpty())
        QVERIFY(fault == "power" ? fake->set_powered(true) : fake->start_service());
}

QTEST_MAIN(TestAddDevice)
#include "test_adddevice.moc"
