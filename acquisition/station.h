#pragma once

#include "acquisition/acquisitionrun.h"
#include "acquisition/binding.h"
#include "acquisition/devicerows.h"
#include "acquisition/readingintake.h"
#include "acquisition/readingjournal.h"
#include "acquisition/readinglog.h"
#include "acquisition/readinglogsink.h"
#include "acquisition/plantsink.h"
#include "plant/plantlink.h"
#include "sheet/loadqueue.h"

#include <QObject>
#include <QString>

// The station without its window: the rows with their tools' link workers, binding, the
// workbook loads, the acquisition run, the reading intake and the records of every reading,
// assembled once. A front end shows what it reports and hands the operator's actions over;
// what happens to a reading is decided here, so no window code is on a reading's path.
//
// A reading's way: intake (decoded) -> journal (on disk) -> the sinks, in the order added
// here: the intake's own showing and speaking, the run, the daily CSV log.
class Station final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Station)

public:
    // Records go to records_folder: the journal (journal.sqlite) and the reading log's
    // daily files, which get at once what a crash kept from them.
    explicit Station(const QString &records_folder, QObject *parent = nullptr);
    ~Station() override;

    static QString journal_file(const QString &records_folder);

    DeviceRows rows;
    Binding binding{rows};
    ReadingJournal journal; // before everything that writes it
    ReadingLog reading_log;
    ReadingLogSink log_sink{reading_log, journal.journal()};
    AcquisitionRun run{rows};
    ReadingIntake intake{rows, journal, run};
    LoadQueue loads;
    // The journal's delivery to the plant's database and broker, off until configured; woken
    // by its sink at each turn of readings and each fate.
    plant::PlantLink plant;
    PlantSink plant_sink{plant};
    QString journal_path() const { return journal_path_; }

signals:
    // The journal or the reading log cannot be written; told again only after it worked.
    void journal_failing(const QString &path, const QString &error);
    void reading_log_failing(const QString &path, const QString &error);

private:
    QString journal_path_;
};
