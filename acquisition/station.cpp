#include "acquisition/station.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

QString Station::journal_file(const QString &records_folder)
{
    QDir().mkpath(records_folder);
    return QDir(records_folder).filePath(QStringLiteral("journal.sqlite"));
}

Station::Station(const QString &records_folder, QObject *parent)
    : QObject(parent), journal(journal_file(records_folder)), reading_log(records_folder),
      journal_path_(journal_file(records_folder))
{
    connect(&journal, &ReadingJournal::failing, this, &Station::journal_failing);
    connect(&log_sink, &ReadingLogSink::failing, this, &Station::reading_log_failing);
    // The lines a crash kept from the files, before any new one.
    log_sink.catch_up();
    run.set_journal(&journal);
    // Every tool's notifications come here, not through a window.
    connect(&rows, &DeviceRows::row_made, this, [this](DeviceRow *row) {
        const BleThread *worker = &row->worker;
        connect(worker, &BleThread::receive_data, this,
                [this, worker](const QByteArray &frame) { intake.take(rows.row_of_worker(worker), frame); });
    });
    // What the run does that is no reading goes on record beside the readings.
    const auto json = [](const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
    connect(&run, &AcquisitionRun::skipped, this,
            [this, json](int r, const QString &workbook, const QString &sheet, const QString &cell,
                         const QJsonObject &context) {
                JournalEvent e;
                e.kind = QStringLiteral("skipped");
                e.item = r + 1;
                e.workbook = workbook;
                e.sheet = sheet;
                e.cell = cell;
                e.context = json(context);
                journal.record(e);
            });
    connect(&run, &AcquisitionRun::calibration_overdue_confirmed, this,
            [this, json](int r, const QString &gauge, const QDate &due, QJsonObject context) {
                context.insert(QStringLiteral("gauge"), gauge);
                context.insert(QStringLiteral("calibration_due"), due.toString(Qt::ISODate));
                JournalEvent e;
                e.kind = QStringLiteral("calibration_overdue_confirmed");
                e.item = r + 1;
                e.context = json(context);
                journal.record(e);
            });
    // The one place where a consumer of readings is added.
    journal.add_sink(&intake);
    journal.add_sink(&run);
    journal.add_sink(&log_sink);
    journal.add_sink(&plant_sink);
    // The feed's retained status counts the tools whose link is up, not those merely bound.
    const auto count_links = [this] {
        int up = 0;
        for (int r = 0; r < rows.size(); ++r)
            up += rows.at(r)->link_state == Connected ? 1 : 0;
        plant.set_tools_linked(up);
    };
    connect(&binding, &Binding::link_changed, this, count_links);
    connect(&rows, &DeviceRows::row_removed, this, count_links);
    plant.start(plant::read_plant_settings(), journal_path_);
}

Station::~Station()
{
    // What is still waiting reaches the journal and the log before they end.
    journal.make_durable();
}
