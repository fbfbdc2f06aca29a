#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QAbstractItemModel;
class QGridLayout;
class QLabel;
class QModelIndex;
class QPushButton;

// One tool at arm's length: its name and link state, its last reading in large digits with
// the unit, the verdict's colour and word when there is one, the next cell and whether the
// reading is saved (and delivered to the plant, when told). Painted in one go, so a reading
// costs one repaint of one tile.
class StationTile final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(StationTile)

public:
    explicit StationTile(QWidget *parent = nullptr);

    struct Content {
        QString item;    // "1", the row as the operator counts
        QString name;
        QString link;    // "Connected" / "Not connected"
        QColor link_colour;
        QString reading; // the number as sent
        QString unit;
        int status = -1; // a tableview::ReadingStatus; -1 for no reading yet
        QString saved;   // the status in words ("saved", "not saved: ...")
        QString next_cell;
        QString verdict; // empty: no verdict
        QColor verdict_colour;
        QString plant;   // empty: nothing told
        bool operator==(const Content &o) const;
    };
    void set_content(const Content &content);
    const Content &content() const { return content_; }

    QPushButton *skip_button() const { return skip; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Content content_;
    QPushButton *skip = nullptr;
};

// The station at arm's length: one tile per tool taking part (every tool outside a run when
// none is ticked), a line on the run above them. It follows the device table's model, so it
// shows exactly what the table does and costs nothing while hidden.
class StationView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(StationView)

public:
    explicit StationView(QWidget *parent = nullptr);

    void follow(QAbstractItemModel *table_model);
    // Which rows get a tile (in table order); the tiles are laid out again.
    void show_rows(const QList<int> &rows);
    // The line above the tiles: the run's state, part and operator, and what blocks the
    // workbooks meanwhile.
    void set_run_line(const QString &text, bool warn);

    QList<int> shown_rows() const { return rows_; }
    StationTile *tile_of(int row) const; // null when the row has no tile
    QLabel *run_line() const { return line; }

signals:
    void skip_clicked(int row);

private:
    void refresh(int row);
    void model_changed(const QModelIndex &from, const QModelIndex &to);
    void lay_out();

    QAbstractItemModel *model = nullptr;
    QLabel *line = nullptr;
    QGridLayout *grid = nullptr;
    QList<int> rows_;
    QList<StationTile *> tiles; // tiles.at(i) shows rows_.at(i)
};
