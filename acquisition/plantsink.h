#pragma once

#include "acquisition/readingjournal.h"
#include "plant/plantlink.h"

#include <QHash>
#include <QObject>

// The plant delivery's place among the journal's sinks. The delivery reads the journal
// itself, on its own threads; all this does on a reading's path is wake it (an eventfd
// write) once a turn's readings are on disk, and remember which reading each row shows,
// so that the row can be marked once that reading has reached the plant's database.
class PlantSink final : public QObject, public ReadingSink
{
    Q_OBJECT
    Q_DISABLE_COPY(PlantSink)

public:
    explicit PlantSink(plant::PlantLink &link, QObject *parent = nullptr) : QObject(parent), link_(link)
    {
        connect(&link_, &plant::PlantLink::delivered, this, &PlantSink::delivered);
    }

    void take(const JournalReading &reading, const JudgedReading &) override
    {
        if (!link_.database_running())
            return;
        shown_[int(reading.item) - 1] = reading.seq;
        emit row_waiting(int(reading.item) - 1);
    }
    void turn_done() override { link_.notify(); }
    void fate(const JournalFate &) override { link_.notify(); }

signals:
    // Row's last reading is on its way to the plant's database / has reached it.
    void row_waiting(int row);
    void row_delivered(int row);

private:
    void delivered(qint64 up_to_seq)
    {
        for (auto it = shown_.begin(); it != shown_.end();) {
            if (it.value() <= up_to_seq) {
                emit row_delivered(it.key());
                it = shown_.erase(it);
            } else {
                ++it;
            }
        }
    }

    plant::PlantLink &link_;
    QHash<int, qint64> shown_; // row -> the seq of the reading it shows, not yet delivered
};
