#pragma once

#include <QColor>
#include <QString>
#include <QTableWidgetItem>
#include <QVariant>
#include <Qt>

#include <array>

class QHeaderView;
class QTableWidget;
class QWidget;

// How the device table shows what an operator reads at arm's length: the last reading
// large, with its unit and whether it was recorded; the cell the next reading goes to;
// the workbook by its file name. The items keep their plain
// texts (the reading's number, the workbook's full path), which the rest of the program
// reads; only their drawing changes.
namespace tableview {

enum class ReadingStatus {
    Recorded,    // written into its cell and saved
    NotRecorded, // shown only: no run, paused, row not taking part, edge of the sheet
    NotSaved,    // meant for a cell, but writing or saving failed
    Saving,      // on its way into its cell, its save not yet confirmed; drawn as recorded
};

// Item data of the reading cell (column 4) beside its text.
constexpr int UnitRole = Qt::UserRole + 20;     // QString "mm" / "in"
constexpr int StatusRole = Qt::UserRole + 21;   // int(ReadingStatus)
constexpr int NextCellRole = Qt::UserRole + 22; // QString: where the next reading goes, or empty
constexpr int WhereRole = Qt::UserRole + 23;    // QStringList workbook, sheet, cell it was written to
// QVariantList {int VerdictKind, QString words, QString what was sent}; invalid for none
constexpr int VerdictRole = Qt::UserRole + 24;
// QString: how the reading's delivery to the plant stands ("plant: delivered"); empty for none.
// The station view's tiles show both when present and leave room for them otherwise.
constexpr int PlantRole = Qt::UserRole + 26;

// The reading cell. A reading changes several of its marks at once (text, unit, status, tool
// tip, next cell, where it was written); each change told to the view on its own costs a
// round through the model and the view, so those made while a Batch lives are told as one.
class ReadingItem final : public QTableWidgetItem
{
public:
    explicit ReadingItem(Qt::ItemFlags flags);

    QVariant data(int role) const override;
    void setData(int role, const QVariant &value) override;
    QTableWidgetItem *clone() const override;

    class Batch
    {
    public:
        // Any item, or none; only a ReadingItem batches. It outlives the batch.
        explicit Batch(QTableWidgetItem *item);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        ReadingItem *item;
    };

private:
    static int slot_of(int role);
    void tell_view();

    std::array<QVariant, 8> marks; // display, tool tip and the roles above
    int batches = 0;
    bool untold = false;
    quint32 revision = 0;
};

// Gives table a header whose texts take two lines where that makes a column narrower; before
// the header gets its style sheet.
void use_two_line_header(QTableWidget *table);

// The colour of a verdict (a VerdictKind: 1 in tolerance, 2 below, 3 above, 4 implausible);
// invalid for none.
QColor verdict_colour(int kind);

// Sets the delegates of the reading and workbook columns on table.
void install(QTableWidget *table);

// Marks the reading cell: its unit, its status and, for the tool tip, why it was not
// recorded or not saved (empty for a recorded one).
void show_reading(QTableWidgetItem *reading, const QString &unit, ReadingStatus status,
                  const QString &why);
// The reading's verdict (a VerdictKind; words such as "above by 0.04") and, when it was
// converted, what the tool sent ("sent as 0.4865 in", added to the tool tip).
void show_verdict(QTableWidgetItem *reading, int kind, const QString &words, const QString &sent);
// The cell the row's next reading is written to; empty for none (row not taking part).
void show_next_cell(QTableWidgetItem *reading, const QString &cell);

// Window size and column widths as the operator left them (config.ini); without stored
// ones, a size that shows every column and columns as wide as their contents and headers.
void restore_layout(QWidget *window, QTableWidget *table);
// Every column at least as wide as its header and contents need (in the current language);
// the workbook column takes what is left of the table's width, so the table grows with the
// window. Called when rows, texts or the language change, never per reading. With
// keep_wider, a column the operator made wider stays so.
void fit_columns(QTableWidget *table, bool keep_wider = true);
void save_layout(const QWidget *window, const QTableWidget *table);

} // namespace tableview
