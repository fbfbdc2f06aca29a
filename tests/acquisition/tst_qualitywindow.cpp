// What rows measure, through the window: the characteristic dialog's checks, the verdict in
// the reading cell, and the calibration rules at Start. Offscreen; workbooks read back with
// openpyxl.

#include "tests/acquisition/runfixture.h"
#include "ui/rowquality.h"
#include "ui/tableview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QAction>
#include <QApplication>
#include <QDialog>

class TestQualityWindow final : public QObject
{
    Q_OBJECT

private slots:
    void dialog_checks_what_is_typed_data();
    void dialog_checks_what_is_typed();
    void verdict_and_sent_value_show_in_the_row();
    void calibration_at_start_data();
    void calibration_at_start();
    void export_offers_the_days_runs();
};

void TestQualityWindow::dialog_checks_what_is_typed_data()
{
    QTest::addColumn<QStringList>("fields"); // object name=text, in order
    QTest::addColumn<QString>("problem");    // empty: accepted
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upper");
    QTest::newRow("limits") << QStringList{"lower=12.25", "upper=12.35"} << "" << "12.25" << "12.35";
    QTest::newRow("tolerance replaces the limits")
        << QStringList{"nominal=12.30", "lower=1", "upper=2", "minus=-0.05", "plus=0.05"} << "" << "12.25"
        << "12.35";
    QTest::newRow("upper tolerance alone") << QStringList{"nominal=10", "plus=0.1"} << "" << "10" << "10.1";
    QTest::newRow("comma for a point") << QStringList{"lower=12,25"}
                                       << "Limits: not a number (use a decimal point, as 12.30)" << "" << "";
    QTest::newRow("tolerance without nominal") << QStringList{"plus=0.1"} << "A tolerance needs the nominal."
                                               << "" << "";
    QTest::newRow("limits crossed") << QStringList{"lower=2", "upper=1"}
                                    << "The lower limit is above the upper limit." << "" << "";
    QTest::newRow("plausible range crossed") << QStringList{"plausible_low=10", "plausible_high=0"}
                                             << "The plausible range ends before it begins." << "" << "";
}

void TestQualityWindow::dialog_checks_what_is_typed()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, problem);
    QFETCH(QString, lower);
    QFETCH(QString, upper);
    RowQuality before;
    before.gauge_id = "G-1";
    RowQualityDialog dialog("Ruler 1", before);
    for (const QString &field : fields) {
        const int eq = field.indexOf('=');
        auto *edit = dialog.findChild<QLineEdit *>(field.left(eq));
        QVERIFY2(edit, qPrintable(field));
        edit->setText(field.mid(eq + 1));
    }
    dialog.findChild<QComboBox *>("verdict_cell")->setCurrentIndex(int(VerdictCell::Neighbour));
    dialog.accept();
    QCOMPARE(dialog.findChild<QLabel *>("problem")->text(), problem);
    QCOMPARE(dialog.result(), problem.isEmpty() ? int(QDialog::Accepted) : int(QDialog::Rejected));
    const RowQuality q = dialog.quality();
    if (!problem.isEmpty()) {
        QVERIFY(q.verdict_cell == VerdictCell::None); // nothing taken
        return;
    }
    QCOMPARE(q.characteristic.lower->text(), lower);
    QCOMPARE(q.characteristic.upper->text(), upper);
    QVERIFY(q.verdict_cell == VerdictCell::Neighbour);
    QCOMPARE(q.gauge_id, QString("G-1"));
}

void TestQualityWindow::verdict_and_sent_value_show_in_the_row()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({RowSetup{book, {"Data"}, "Data", "B2", 1, QString()}});
    RowQuality q;
    q.unit = RowUnit::Millimetre;
    q.characteristic.lower = Decimal::parse("12.25");
    q.characteristic.upper = Decimal::parse("12.30");
    f.rows().at(0)->quality = q;
    f.send(0, "12.34");
    QTableWidgetItem *item = f.table()->item(0, ReadingColumn);
    QVariantList verdict = item->data(tableview::VerdictRole).toList();
    QCOMPARE(verdict.value(0).toInt(), int(VerdictKind::Above));
    QCOMPARE(verdict.value(1).toString(), QString("above by 0.04"));
    QCOMPARE(f.spoken.last(), QString("12.34, out, above by 0.04"));

    QByteArray inch = frame_for("0.4840");
    inch[1] = char(inch.at(1) | 0x40);
    f.send_frame(0, inch);
    QCOMPARE(f.shown(0), QString("12.29"));
    verdict = item->data(tableview::VerdictRole).toList();
    QCOMPARE(verdict.value(0).toInt(), int(VerdictKind::InTolerance));
    QVERIFY2(item->toolTip().contains("sent as 0.484 in"), qPrintable(item->toolTip()));

    f.rows().at(0)->quality = RowQuality();
    f.send(0, "5");
    QVERIFY(!item->data(tableview::VerdictRole).isValid()); // no limits: as before
    QCOMPARE(f.spoken.last(), QString("5"));
}

// Two rows at Start: one with the given due date, one without; the overdue question is
// answered as given. Which rows write, what the operator was told.
void TestQualityWindow::calibration_at_start_data()
{
    QTest::addColumn<int>("due_in_days");
    QTest::addColumn<QString>("answer"); // to the overdue question; empty: none asked
    QTest::addColumn<bool>("first_writes");
    QTest::addColumn<QString>("told");
    QTest::newRow("due in a month: nothing said") << 30 << "" << true << "";
    QTest::newRow("due in three days: named") << 3 << "" << true << "Calibration due soon:\nItem 1 Ruler 1 (G-9): due ";
    QTest::newRow("overdue, kept out") << -1 << "Keep it out" << false
                                       << "The calibration of this gauge is overdue:\nItem 1 Ruler 1 (G-9): due ";
    QTest::newRow("overdue, taking part") << -1 << "Take part (recorded)" << true
                                          << "The calibration of this gauge is overdue:\nItem 1 Ruler 1 (G-9): due ";
}

void TestQualityWindow::calibration_at_start()
{
    QFETCH(int, due_in_days);
    QFETCH(QString, answer);
    QFETCH(bool, first_writes);
    QFETCH(QString, told);
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    const QString other = f.workbook("other.xlsx", {"Data"});
    f.build({RowSetup{book, {"Data"}, "Data", "A1", 1, QString()}, RowSetup{other, {"Data"}, "Data", "A1", 1, QString()}});
    RowQuality q;
    q.gauge_id = "G-9";
    q.calibration_due = QDate::currentDate().addDays(due_in_days);
    f.rows().at(0)->quality = q;
    f.check(0);
    f.check(1);
    const int seen = f.boxes.texts.size();
    if (!answer.isEmpty())
        f.boxes.answers << QStringLiteral("OK") << answer; // Start's own question first
    else
        f.boxes.answers << QStringLiteral("OK");
    f.button("pushButton_start")->click();
    QCOMPARE(f.state(), Running);
    const QStringList shown = f.boxes.texts.mid(seen);
    const QStringList calibration = shown.filter(QRegularExpression("[Cc]alibration"));
    if (told.isEmpty())
        QVERIFY2(calibration.isEmpty(), qPrintable(calibration.join('|')));
    else
        QVERIFY2(calibration.size() == 1 && calibration.first().startsWith(told), qPrintable(shown.join('|')));
    QCOMPARE(f.rows().at(0)->calibration_confirmed, answer == "Take part (recorded)");
    f.send(0, "1.5");
    f.send(1, "2.5");
    f.stop();
    QCOMPARE(read_workbook(book).value("Data").value("A1"), first_writes ? QString("n:1.5") : QString());
    QCOMPARE(read_workbook(other).value("Data").value("A1"), QString("n:2.5"));
    // The operator's word for an overdue gauge is on record, once, with the gauge.
    const QList<JournalEvent> events = f.journal().events_after(0);
    if (answer == "Take part (recorded)") {
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).kind, QStringLiteral("calibration_overdue_confirmed"));
        QCOMPARE(events.at(0).item, 1);
        QVERIFY2(events.at(0).context.contains(QLatin1String("\"gauge\":\"G-9\"")), qPrintable(events.at(0).context));
    } else {
        QVERIFY(events.isEmpty());
    }
}

// The export offers the day's runs by when they began and their part, not by their ids.
void TestQualityWindow::export_offers_the_days_runs()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({RowSetup{book, {"Data"}, "Data", "B2", 1, {}}});
    f.check(0);
    for (const QString &serial : {QStringLiteral("SN-1"), QStringLiteral("SN-2")}) {
        f.run().set_part(serial);
        const bool second = serial == QLatin1String("SN-2");
        if (second) { // B2 holds the first run's reading
            f.boxes.answer("OK");
            f.boxes.answer("Continue after them");
            f.button("pushButton_start")->click();
        } else {
            f.start();
        }
        f.send(0, "1.5");
        if (second)
            f.send(0, "1.6");
        f.stop();
    }
    QStringList offered;
    QTimer::singleShot(0, [&offered] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto *runs = dialog->findChild<QComboBox *>("run");
        QVERIFY(runs);
        for (int i = 0; i < runs->count(); ++i)
            offered << runs->itemText(i) + (runs->itemData(i).toString().isEmpty() ? QString() : QStringLiteral(" *"));
        dialog->reject();
    });
    f.window().findChild<QAction *>("action_export_readings")->trigger();
    QVERIFY2(offered.size() == 3, qPrintable(offered.join(" / ")));
    QCOMPARE(offered.at(0), QStringLiteral("The whole day"));
    QVERIFY2(offered.at(1).contains("(readings: 1), part SN-1 *"), qPrintable(offered.at(1)));
    QVERIFY2(offered.at(2).contains("(readings: 2), part SN-2 *"), qPrintable(offered.at(2)));
}

QTEST_MAIN(TestQualityWindow)
#include "tst_qualitywindow.moc"
