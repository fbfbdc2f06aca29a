// "Plant connection": the settings as config.ini holds them, each link's state, a test that
// reports a failure without blocking the window, and saving that restarts the delivery.
#include "plantservers.h"

#include "base/config.h"
#include "plant/plantlink.h"
#include "ui/plantdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

class TestPlantDialog : public QObject {
    Q_OBJECT

private slots:
    void shows_tests_and_saves();
};

void TestPlantDialog::shows_tests_and_saves()
{
    QTemporaryDir dir;
    set_config_directory_for_tests(dir.path());
    planttest::TestJournal journal(dir.filePath(QStringLiteral("journal.sqlite")));
    plant::PlantLink link;
    PlantDialog dialog(&link, journal.station_id(), journal.path());
    auto *db_state = dialog.findChild<QLabel *>(QStringLiteral("label_db_state"));
    QCOMPARE(db_state->text(), PlantDialog::tr("Off (no host set)"));
    QCOMPARE(dialog.findChild<QComboBox *>(QStringLiteral("comboBox_db_sslmode"))->currentText(),
             QStringLiteral("verify-full"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_station_id"))->text(), journal.station_id());

    // Nothing listens there: the test says so, and the window goes on meanwhile.
    dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit_db_host"))->setText(QStringLiteral("127.0.0.1"));
    dialog.findChild<QSpinBox *>(QStringLiteral("spinBox_db_port"))->setValue(planttest::free_port());
    dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit_db_user"))->setText(QStringLiteral("station_x"));
    dialog.findChild<QComboBox *>(QStringLiteral("comboBox_db_sslmode"))->setCurrentText(QStringLiteral("disable"));
    auto *test = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_test"));
    auto *result = dialog.findChild<QLabel *>(QStringLiteral("label_test_result"));
    QTest::mouseClick(test, Qt::LeftButton);
    QVERIFY(!test->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), 15000);
    QVERIFY(result->text().contains(plant::describe(plant::LinkError::Unreachable, QString())));

    dialog.show();
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Save)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const plant::PlantSettings saved = plant::read_plant_settings();
    QCOMPARE(saved.database.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(saved.database.sslmode, QStringLiteral("disable"));
    QVERIFY(link.running());
    QTRY_COMPARE_WITH_TIMEOUT(link.database_status().error, plant::LinkError::Unreachable, 15000);
    QTRY_VERIFY(db_state->text().contains(plant::describe(plant::LinkError::Unreachable, QString())));
}

QTEST_MAIN(TestPlantDialog)
#include "tst_plantdialog.moc"
