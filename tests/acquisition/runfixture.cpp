#include "tests/acquisition/runfixture.h"

#include "base/config.h"
#include "base/speechout.h"
#include "ui_quellixreceiver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableWidget>
#include <QTest>

class QuellixReceiverProbe
{
public:
    static QTableWidget *table(QuellixReceiver &w) { return w.ui->tableWidget; }
    static const QList<DeviceRow *> &rows(QuellixReceiver &w) { return w.rows.list(); }
    static RunState state(QuellixReceiver &w) { return w.run.state(); }
    static AcquisitionRun &run(QuellixReceiver &w) { return w.run; }
    static Journal &journal(QuellixReceiver &w) { return w.station.journal.journal(); }
};

RunFixture::RunFixture()
{
    set_config_directory_for_tests(temp.path());
    set_speech_observer([this](const QString &text) { spoken << text; });
}

RunFixture::~RunFixture()
{
    win.reset();
    set_speech_observer(nullptr);
}

QString RunFixture::workbook(const QString &name, const QStringList &sheets)
{
    const QString path = file(name);
    if (!make_workbook(path, sheets))
        qWarning("could not make %s", qPrintable(path));
    return path;
}

void RunFixture::restart()
{
    win.reset();
    win.reset(new QuellixReceiver);
}

void RunFixture::build(const QList<RowSetup> &setups)
{
    QJsonArray table;
    int n = 0;
    for (const RowSetup &s : setups) {
        ++n;
        QJsonArray sheets;
        for (const QString &name : s.sheets)
            sheets.append(QJsonObject{{"sheet_name", name},
                                      {"position", s.position},
                                      {"direction", s.direction}});
        table.append(QJsonObject{{"BluetoothTrueName", QStringLiteral("Ruler")},
                                 {"BluetoothName", QStringLiteral("Ruler %1").arg(n)},
                                 {"Mac", s.mac.isEmpty()
                                              ? QStringLiteral("00:11:22:33:44:%1").arg(n, 2, 10, QLatin1Char('0'))
                                              : s.mac},
                                 {"ExcelPath", s.path},
                                 {"CurSheet", s.current_sheet},
                                 {"Sheets", sheets}});
    }
    write_config(config_path(), QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    write_config(config_path(), QStringLiteral("/MAIN/table"),
                 QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact)));
    win.reset(new QuellixReceiver);
}

QTableWidget *RunFixture::table() { return QuellixReceiverProbe::table(*win); }
const QList<DeviceRow *> &RunFixture::rows() { return QuellixReceiverProbe::rows(*win); }
RunState RunFixture::state() { return QuellixReceiverProbe::state(*win); }
Journal &RunFixture::journal() { return QuellixReceiverProbe::journal(*win); }

AcquisitionRun &RunFixture::run() { return QuellixReceiverProbe::run(*win); }

QPushButton *RunFixture::button(const char *name)
{
    return win->findChild<QPushButton *>(QLatin1String(name));
}

void RunFixture::check(int r, bool on)
{
    if (auto *box = qobject_cast<QCheckBox *>(table()->cellWidget(r, SelectColumn)))
        box->setChecked(on);
}

void RunFixture::start(const QString &answer)
{
    boxes.answer(answer);
    button("pushButton_start")->click();
}

void RunFixture::pause() { button("pushButton_pause")->click(); }

void RunFixture::stop(const QString &answer)
{
    boxes.answer(answer);
    button("pushButton_stop")->click();
}

void RunFixture::send_frame(int r, const QByteArray &frame)
{
    emit rows().at(r)->worker.receive_data(frame);
    QCoreApplication::processEvents(); // the run saves from the event loop
}

QString RunFixture::shown(int r)
{
    const QTableWidgetItem *item = table()->item(r, ReadingColumn);
    return item ? item->text() : QString();
}

QByteArray RunFixture::config_bytes() const
{
    QFile f(temp.filePath(QStringLiteral("config.ini")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
