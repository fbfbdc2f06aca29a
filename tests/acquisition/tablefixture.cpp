#include "tests/acquisition/tablefixture.h"

#include "base/config.h"
#include "ui/adddevice.h"
#include "ui/qfullscreen.h"
#include "ui_quellixreceiver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

class QuellixReceiverProbe
{
public:
    static QTableWidget *table(QuellixReceiver &w) { return w.ui->tableWidget; }
    static const QList<DeviceRow *> &rows(QuellixReceiver &w) { return w.rows.list(); }
    static QFullScreen *overlay(QuellixReceiver &w) { return w.waiting; }
    static MyThread &loader(QuellixReceiver &w) { return w.loads.loader(); }
    static bool ready(QuellixReceiver &w) { return w.table_ready; }
    static void set_state(QuellixReceiver &w, RunState s) { w.run.set_state_for_tests(s); }
    static void show_waiting(QuellixReceiver &w, void *st) { w.show_waiting(st); }
};

TableFixture::TableFixture() { set_config_directory_for_tests(temp.path()); }

TableFixture::~TableFixture() { win.reset(); }

void TableFixture::build(const QString &stored_table)
{
    write_config(config_path(), QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    write_config(config_path(), QStringLiteral("/MAIN/table"), stored_table);
    win.reset(new QuellixReceiver);
}

QString TableFixture::plain_rows(int n)
{
    QStringList rows;
    for (int i = 1; i <= n; ++i)
        rows << QStringLiteral(R"({"BluetoothName":"Ruler %1","BluetoothTrueName":"Quellix M",)"
                               R"("CurSheet":"","ExcelPath":"...","Mac":"00:11:22:33:44:0%1","Sheets":[]})")
                    .arg(i);
    return QLatin1Char('[') + rows.join(QLatin1Char(',')) + QLatin1Char(']');
}

QTableWidget *TableFixture::table() { return QuellixReceiverProbe::table(*win); }
const QList<DeviceRow *> &TableFixture::rows() { return QuellixReceiverProbe::rows(*win); }
QTableWidgetItem *TableFixture::item(int r, int c) { return table()->item(r, c); }
QString TableFixture::text(int r, int c)
{
    const QTableWidgetItem *i = item(r, c);
    return i ? i->text() : QStringLiteral("<none>");
}
QComboBox *TableFixture::sheets(int r) { return qobject_cast<QComboBox *>(table()->cellWidget(r, SheetColumn)); }
QComboBox *TableFixture::directions(int r) { return qobject_cast<QComboBox *>(table()->cellWidget(r, DirectionColumn)); }
QCheckBox *TableFixture::check(int r) { return qobject_cast<QCheckBox *>(table()->cellWidget(r, SelectColumn)); }
QPushButton *TableFixture::bind_button(int r) { return qobject_cast<QPushButton *>(table()->cellWidget(r, BindColumn)); }
QFullScreen *TableFixture::overlay() { return QuellixReceiverProbe::overlay(*win); }
MyThread &TableFixture::loader() { return QuellixReceiverProbe::loader(*win); }
bool TableFixture::table_ready() { return QuellixReceiverProbe::ready(*win); }
void TableFixture::set_run_state(RunState state) { QuellixReceiverProbe::set_state(*win, state); }
void TableFixture::show_waiting(void *st) { QuellixReceiverProbe::show_waiting(*win, st); }

QString TableFixture::stored_table()
{
    return read_config(config_path(), QStringLiteral("/MAIN/table"), QString()).toString();
}

void TableFixture::add(const QString &name, const QString &address, bool accept)
{
    // The discovery dialog is modal: answer it from inside its own event loop.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name, address, accept] {
        auto *dialog = qobject_cast<AddDevice *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        if (accept) {
            dialog->device_name = name;
            dialog->device_address = address;
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    poll->start(5);
    click("pushButton_add");
}

void TableFixture::click(const char *button)
{
    auto *b = win->findChild<QPushButton *>(QLatin1String(button));
    QVERIFY2(b, button);
    b->click();
}

bool make_workbook(const QString &path, const QStringList &sheets)
{
    // Debian's openpyxl exists only for the system interpreter.
    const char *script =
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook()\n"
        "wb.active.title = sys.argv[2]\n"
        "for name in sys.argv[3:]:\n"
        "    wb.create_sheet(name)\n"
        "wb.save(sys.argv[1])\n";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-c"), QLatin1String(script), path} + sheets);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}
