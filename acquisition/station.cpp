#include "acquisition/station.h"

#include <QDir>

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
    // The one place where a consumer of readings is added.
    journal.add_sink(&intake);
    journal.add_sink(&run);
    journal.add_sink(&log_sink);
    journal.add_sink(&plant_sink);
    plant.start(plant::read_plant_settings(), journal_path_);
}

Station::~Station()
{
    // What is still waiting reaches the journal and the log before they end.
    journal.make_durable();
}
