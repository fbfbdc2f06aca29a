#include "base/config.h"
#include "base/resources_init.h"
#include "ui/qfullscreen.h"
#include "tests/acquisition/tablefixture.h"
#include "tests/support/fakebluez.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

const QString tool = QStringLiteral("C0:FF:EE:00:00:01");

QString one_row(const QString &mac)
{
    return QStringLiteral(R"([{"BluetoothName":"Left","BluetoothTrueName":"Quellix M","CurSheet":"",)"
                          R"("ExcelPath":"...","Mac":"%1","Sheets":[]}])")
        .arg(mac);
}

} // namespace

class TestBinding final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bind_then_unbind();
    void unbind_changes_nothing_by_itself();
    void bind_without_answer_resets_row();
    void late_connected_after_time_out();
    void any_state_takes_load_overlay_down();
    void another_rows_reconnect_keeps_a_bind_waiting();
    void row_deleted_while_binding();
    void bind_after_switch_to_chinese();
    void battery_level_in_the_tool_tip();
    void bound_again_at_start();
    void bound_again_at_start_switched_off();

private:
    std::unique_ptr<FakeBluez> fake;
};

void TestBinding::initTestCase()
{
    init_resources();
    fake.reset(new FakeBluez);
    QVERIFY2(fake->ok(), qPrintable(fake->error()));
}

void TestBinding::init() { QVERIFY(fake->reset()); }

void TestBinding::cleanup() { QFullScreen::set_time_out_for_tests(30000); }

void TestBinding::bind_then_unbind()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool));
    TableFixture f;
    f.build(one_row(tool));
    DeviceRow *row = f.rows().at(0);
    f.bind_button(0)->click();
    QVERIFY(!f.bind_button(0)->isEnabled());
    QCOMPARE(f.bind_button(0)->text(), QStringLiteral("Bind"));
    QVERIFY(f.overlay() && f.overlay()->isVisible());
    QCOMPARE(f.overlay()->st, static_cast<void *>(row));

    QVERIFY(wait_until([&] { return f.text(0, StateColumn) == QLatin1String("Connected"); }));
    QCOMPARE(f.bind_button(0)->text(), QStringLiteral("Unbind"));
    QVERIFY(f.bind_button(0)->isEnabled());
    QVERIFY(row->connected);
    QCOMPARE(row->link_state, Connected);
    QVERIFY(!f.overlay());

    f.bind_button(0)->click();
    QVERIFY(!f.overlay());
    QVERIFY(wait_until([&] { return f.text(0, StateColumn) == QLatin1String("Not connected"); }));
    QCOMPARE(f.bind_button(0)->text(), QStringLiteral("Bind"));
    QVERIFY(f.bind_button(0)->isEnabled());
    QVERIFY(!row->connected);
    QCOMPARE(row->link_state, NotConnected);
    QVERIFY(f.boxes.texts.isEmpty());
}

void TestBinding::unbind_changes_nothing_by_itself()
{
    // A row labelled bound whose worker has no link: only a reported state may change it.
    TableFixture f;
    f.build(one_row(tool));
    f.bind_button(0)->setText(QStringLiteral("Unbind"));
    f.item(0, StateColumn)->setText(QStringLiteral("Connected"));
    f.rows().at(0)->connected = true;
    f.bind_button(0)->click();
    QCOMPARE(f.bind_button(0)->text(), QStringLiteral("Unbind"));
    QVERIFY(f.bind_button(0)->isEnabled());
    QCOMPARE(f.text(0, StateColumn), QStringLiteral("Connected"));
    QVERIFY(f.rows().at(0)->connected);
    QVERIFY(!f.overlay());
    QCOMPARE(fake->calls(), QStringList());
}

void TestBinding::bind_without_answer_resets_row()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool, {{"connect", "hang"}}));
    QFullScreen::set_time_out_for_tests(300);
    TableFixture f;
    f.build(one_row(tool));
    DeviceRow *row = f.rows().at(0);
    row->link_state = Connected; // the time-out leaves the last reported state alone
    f.bind_button(0)->click();
    QVERIFY(wait_until([&] { return f.bind_button(0)->isEnabled(); }));
    QCOMPARE(f.bind_button(0)->text(), QStringLiteral("Bind"));
    QCOMPARE(f.text(0, StateColumn), QStringLiteral("Not connected"));
    QVERIFY(!row->connected);
    QCOMPARE(row->link_state, Connected);
    // Hidden by itself, still held until the next take-down.
    QVERIFY(f.overlay() && !f.overlay()->isVisible());
    QVERIFY(fake->wait_for_call(QStringLiteral("Connect ") + tool));
}

void TestBinding::late_connected_after_time_out()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool));
    QVERIFY(fake->set_timing(QStringLiteral("connect_ms"), 1500));
    QFullScreen::set_time_out_for_tests(200);
    TableFixture f;
    f.build(one_row(tool));
    f.bind_button(0)->click();
    QVERIFY(wait_until([&] { return f.bind_button(0)->isEnabled(); }));
    QCOMPARE(f.text(0, StateColumn), QStringLiteral("Not connected"));
    // The connection finishes anyway and is shown.
    QVERIFY(wait_until([&] { return f.text(0, StateColumn) == QLatin1String("Connected"); }));
    QCOMPARE(f.bind_button(0)->text(), QStringLiteral("Unbind"));
    QVERIFY(f.rows().at(0)->connected);
    QVERIFY(!f.overlay());
}

void TestBinding::any_state_takes_load_overlay_down()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool));
    TableFixture f;
    f.build(one_row(tool));
    f.bind_button(0)->click();
    QVERIFY(wait_until([&] { return f.rows().at(0)->connected; }));
    f.show_waiting(nullptr); // a workbook load is under way
    QVERIFY(f.overlay() && f.overlay()->isVisible());
    write_config(config_path(), "/MAIN/auto_reconnect", false); // a drop ends the bind
    QVERIFY(fake->drop_link(tool));
    QVERIFY(wait_until([&] { return !f.overlay(); }));
    QCOMPARE(f.text(0, StateColumn), QStringLiteral("Not connected"));
}

// A tool that reconnects by itself reports a state nobody asked for: the overlay of another
// row's pending bind stays, so that bind still times out and its button comes back.
void TestBinding::another_rows_reconnect_keeps_a_bind_waiting()
{
    const QString other = QStringLiteral("C0:FF:EE:00:00:02");
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool));
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), other, {{"connect", "hang"}}));
    QFullScreen::set_time_out_for_tests(8000);
    TableFixture f;
    f.build(QStringLiteral(R"([{"BluetoothName":"A","BluetoothTrueName":"Quellix M","CurSheet":"","ExcelPath":"...","Mac":"%1","Sheets":[]},)"
                           R"({"BluetoothName":"B","BluetoothTrueName":"Quellix M","CurSheet":"","ExcelPath":"...","Mac":"%2","Sheets":[]}])")
                .arg(tool, other));
    f.bind_button(0)->click();
    QVERIFY(wait_until([&] { return f.rows().at(0)->connected && !f.overlay(); }));
    f.bind_button(1)->click();
    QVERIFY(f.overlay() && f.overlay()->isVisible());
    QVERIFY(fake->drop_link(tool));
    QVERIFY(wait_until([&] { return f.text(0, StateColumn) == QLatin1String("Not connected"); }));
    QVERIFY(wait_until([&] { return f.text(0, StateColumn) == QLatin1String("Connected"); }));
    QVERIFY(f.overlay());
    QVERIFY(!f.bind_button(1)->isEnabled());
    // B's time-out resets it as usual.
    QVERIFY(wait_until([&] { return f.bind_button(1)->isEnabled(); }));
    QCOMPARE(f.bind_button(1)->text(), QStringLiteral("Bind"));
    QCOMPARE(f.text(1, StateColumn), QStringLiteral("Not connected"));
}

void TestBinding::row_deleted_while_binding()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool));
    QVERIFY(fake->set_timing(QStringLiteral("connect_ms"), 1500));
    QFullScreen::set_time_out_for_tests(2000);
    TableFixture f;
    f.build(one_row(tool));
    f.bind_button(0)->click();
    f.check(0)->setChecked(true);
    f.boxes.answers << QStringLiteral("OK");
    f.click("pushButton_delete");
    QCOMPARE(f.table()->rowCount(), 0);
    QVERIFY(f.rows().isEmpty());

    // The connection completes on the discarded worker and its time-out passes: neither
    // reaches a row, and the next tool added gets a clean row.
    QVERIFY(f.overlay());
    QVERIFY(wait_until([&] { return !f.overlay() || !f.overlay()->isVisible(); }));
    f.add(QStringLiteral("Quellix S"), QStringLiteral("C0:FF:EE:00:00:02"));
    QCOMPARE(f.table()->rowCount(), 1);
    QCOMPARE(f.text(0, StateColumn), QStringLiteral("Not connected"));
    QCOMPARE(f.bind_button(0)->text(), QStringLiteral("Bind"));
    QVERIFY(f.bind_button(0)->isEnabled());
    QCOMPARE(f.boxes.texts, QStringList{QStringLiteral("Are you sure delete\"Left\"?")});
}

void TestBinding::bind_after_switch_to_chinese()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool));
    TableFixture f;
    f.build(one_row(tool));
    auto *chinese = f.window().findChild<QAction *>(QStringLiteral("action_simplified_chinese"));
    QVERIFY(chinese);
    chinese->trigger(); // the texts change when the language-change event is delivered
    QVERIFY(wait_until([&] { return f.bind_button(0)->text() == QString::fromUtf8("绑定"); }));
    QCOMPARE(f.text(0, StateColumn), QString::fromUtf8("未连接"));
    f.bind_button(0)->click();
    QVERIFY(wait_until([&] { return f.rows().at(0)->connected; }));
    QCOMPARE(f.bind_button(0)->text(), QString::fromUtf8("解绑"));
    QCOMPARE(f.text(0, StateColumn), QString::fromUtf8("已连接"));
    f.window().findChild<QAction *>(QStringLiteral("action_english"))->trigger();
}

void TestBinding::battery_level_in_the_tool_tip()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool, {{"battery", 57}}));
    TableFixture f;
    f.build(one_row(tool));
    f.bind_button(0)->click();
    QVERIFY(wait_until([&] { return f.rows().at(0)->connected; }));
    QVERIFY(wait_until([&] { return f.item(0, NameColumn)->toolTip() == QLatin1String("Battery: 57%"); }));
    QCOMPARE(f.item(0, StateColumn)->toolTip(), QStringLiteral("Battery: 57%"));
    QVERIFY(fake->set_battery(tool, 9));
    QVERIFY(wait_until([&] { return f.item(0, NameColumn)->toolTip().contains(QLatin1String("low")); }));
    QCOMPARE(f.item(0, NameColumn)->toolTip(), QStringLiteral("Battery: 9% - low, charge or replace it soon"));
    QVERIFY(f.item(0, NameColumn)->background().style() != Qt::NoBrush); // flagged in the row too
}

namespace {

const QString other_tool = QStringLiteral("C0:FF:EE:00:00:02");

QString two_bound_rows()
{
    return QStringLiteral(R"([{"BluetoothName":"Left","BluetoothTrueName":"Quellix M","Bound":true,)"
                          R"("CurSheet":"","ExcelPath":"...","Mac":"%1","Selected":true,"Sheets":[]},)"
                          R"({"BluetoothName":"Right","BluetoothTrueName":"Quellix S","Bound":true,)"
                          R"("CurSheet":"","ExcelPath":"...","Mac":"%2","Sheets":[]}])")
        .arg(tool, other_tool);
}

} // namespace

// Tools bound when the program ended come back bound, in the background and without the
// overlay: one present connects at once, one out of reach reads bound but not connected
// and connects when it comes; the "Select" ticks are kept as they were.
void TestBinding::bound_again_at_start()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool));
    QVERIFY(fake->add_device(QStringLiteral("Quellix S"), other_tool));
    QVERIFY(fake->set_in_range(other_tool, false));
    TableFixture f;
    f.build(two_bound_rows());
    QVERIFY(!f.overlay());
    QCOMPARE(f.check(0)->checkState(), Qt::Checked);
    QCOMPARE(f.check(1)->checkState(), Qt::Unchecked);
    QVERIFY(f.rows().at(0)->checked);
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(f.bind_button(r)->text(), QStringLiteral("Unbind"));
        QVERIFY(f.rows().at(r)->connected);
    }
    QVERIFY(wait_until([&] { return f.text(0, StateColumn) == QLatin1String("Connected"); }));
    QTest::qWait(300);
    QCOMPARE(f.text(1, StateColumn), QStringLiteral("Not connected"));
    QCOMPARE(f.bind_button(1)->text(), QStringLiteral("Unbind"));

    QVERIFY(fake->set_in_range(other_tool, true));
    QVERIFY(wait_until([&] { return f.text(1, StateColumn) == QLatin1String("Connected"); }, 30000));
    QVERIFY(fake->notify(other_tool, FakeBluez::frame_for(QStringLiteral("12.34"))));
    QVERIFY(wait_until([&] { return !f.item(1, ReadingColumn)->text().isEmpty(); }));

    // An unbind is the operator's: that tool is not bound again at the next start; the
    // other is, and the tick stays.
    f.bind_button(0)->click();
    QVERIFY(wait_until([&] { return f.text(0, StateColumn) == QLatin1String("Not connected"); }));
    QVERIFY(wait_until([&] { return !f.stored_table().contains(QLatin1String(R"("Bound":true,"CurSheet":"","ExcelPath":"...","Mac":"C0:FF:EE:00:00:01")")); }, 3000));
    QVERIFY2(f.stored_table().contains(QLatin1String(R"("Bound":true,"CurSheet":"","ExcelPath":"...","Mac":"C0:FF:EE:00:00:02")")),
             qPrintable(f.stored_table()));
    QVERIFY(f.stored_table().contains(QLatin1String(R"("Selected":true)")));
}

void TestBinding::bound_again_at_start_switched_off()
{
    QVERIFY(fake->add_device(QStringLiteral("Quellix M"), tool));
    TableFixture f;
    write_config(config_path(), QStringLiteral("/MAIN/rebind_at_start"), false);
    f.build(two_bound_rows());
    QCOMPARE(f.bind_button(0)->text(), QStringLiteral("Bind"));
    QCOMPARE(f.check(0)->checkState(), Qt::Unchecked);
    QTest::qWait(500);
    QCOMPARE(f.text(0, StateColumn), QStringLiteral("Not connected"));
    QVERIFY(!fake->calls().join(' ').contains(QLatin1String("Connect")));
}

QTEST_MAIN(TestBinding)
#include "tst_binding.moc"
