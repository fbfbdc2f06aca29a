#include "ui/stationview.h"

#include "ui/devicecolumns.h"
#include "ui/tableview.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int margin = 10;

QFont pixel_font(const QFont &base, int pixels, bool bold)
{
    QFont font = base;
    font.setPixelSize(qMax(pixels, 8));
    font.setBold(bold);
    return font;
}

// The largest font of at most max_px pixels in which text fits width.
QFont fitting_font(const QFont &base, const QString &text, int width, int max_px, bool bold)
{
    QFont font = pixel_font(base, max_px, bold);
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    if (advance > width && advance > 0)
        font.setPixelSize(qMax(8, int(std::floor(max_px * double(width) / advance))));
    return font;
}

} // namespace

bool StationTile::Content::operator==(const Content &o) const
{
    return item == o.item && name == o.name && link == o.link && link_colour == o.link_colour
           && reading == o.reading && unit == o.unit && status == o.status && saved == o.saved
           && next_cell == o.next_cell && verdict == o.verdict && verdict_colour == o.verdict_colour
           && plant == o.plant;
}

StationTile::StationTile(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    skip = new QPushButton(tr("Skip"), this);
    skip->setFocusPolicy(Qt::NoFocus); // a scanner's typing stays in the part field
    skip->setToolTip(tr("Leave this cell empty: the next reading goes one cell further"));
}

void StationTile::set_content(const Content &content)
{
    if (content == content_)
        return;
    content_ = content;
    update();
}

QSize StationTile::sizeHint() const { return {320, 260}; }
QSize StationTile::minimumSizeHint() const { return {200, 160}; }

void StationTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize hint = skip->sizeHint();
    skip->setGeometry(width() - margin - hint.width(), height() - margin - hint.height(), hint.width(),
                      hint.height());
}

void StationTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect all = rect();
    p.fillRect(all, Qt::white);
    const bool judged = !content_.verdict.isEmpty() && content_.verdict_colour.isValid();
    // The verdict's colour is seen before its word can be read: a broad band and the frame.
    const QColor frame = judged ? content_.verdict_colour : QColor(40, 143, 218);
    p.setPen(QPen(frame, judged ? 6 : 2));
    p.drawRect(all.adjusted(2, 2, -3, -3));
    if (judged)
        p.fillRect(QRect(0, 0, 14, height()), content_.verdict_colour);

    const int h = height();
    const QRect inner = all.adjusted(margin + (judged ? 14 : 0), margin, -margin, -margin);
    const int head_px = qBound(14, h / 9, 36);
    const int foot_px = qBound(12, h / 10, 30);

    // Head: item and name, large; under it the link state, smaller, with its colour's dot.
    const QRect head(inner.left(), inner.top(), inner.width(), head_px + 6);
    const QString title = content_.item + QStringLiteral("  ") + content_.name;
    p.setPen(Qt::black);
    p.setFont(fitting_font(font(), title, head.width(), head_px, true));
    p.drawText(head, Qt::AlignLeft | Qt::AlignVCenter, title);
    const int link_px = qMax(11, head_px * 2 / 3);
    const QRect link_line(inner.left(), head.bottom() + 2, inner.width(), link_px + 4);
    const QColor link_colour = content_.link_colour.isValid() ? content_.link_colour : QColor(0, 0, 0);
    const int dot = link_px * 3 / 4;
    p.setBrush(link_colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(link_line.left(), link_line.center().y() - dot / 2, dot, dot));
    p.setPen(link_colour);
    p.setFont(fitting_font(font(), content_.link, link_line.width() - dot - 6, link_px, true));
    p.drawText(link_line.adjusted(dot + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, content_.link);

    // Foot: the next cell left, the reading's fate beside it (the skip button is right).
    const QRect foot(inner.left(), inner.bottom() - foot_px - 6, inner.width() - skip->width() - 8,
                     foot_px + 6);
    QString next = content_.next_cell.isEmpty() ? QString() : QStringLiteral("\u2192 ") + content_.next_cell;
    p.setFont(pixel_font(font(), foot_px, true));
    p.setPen(QColor(0, 60, 150));
    p.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter, next);
    const int next_w = next.isEmpty() ? 0 : QFontMetrics(p.font()).horizontalAdvance(next) + foot_px;
    QString fate = content_.saved;
    if (!content_.plant.isEmpty())
        fate += QStringLiteral(" \u00b7 ") + content_.plant;
    const bool bad = content_.status == int(tableview::ReadingStatus::NotSaved);
    const bool stored = content_.status == int(tableview::ReadingStatus::Recorded);
    p.setPen(bad ? QColor(170, 0, 0) : stored ? QColor(0, 100, 0) : QColor(0, 0, 0));
    const QRect fate_area = foot.adjusted(next_w, 0, 0, 0);
    p.setFont(fitting_font(font(), fate, qMax(20, fate_area.width()), foot_px * 4 / 5, true));
    p.drawText(fate_area, Qt::AlignRight | Qt::AlignVCenter, fate);

    // The verdict's word above the foot, in its colour.
    int middle_bottom = foot.top() - 4;
    if (!content_.verdict.isEmpty()) {
        const QRect verdict(inner.left(), foot.top() - foot_px - 10, inner.width(), foot_px + 6);
        p.setFont(fitting_font(font(), content_.verdict, verdict.width(), foot_px, true));
        p.setPen(content_.verdict_colour.isValid() ? content_.verdict_colour.darker(130) : Qt::black);
        p.drawText(verdict, Qt::AlignLeft | Qt::AlignVCenter, content_.verdict);
        middle_bottom = verdict.top() - 2;
    }

    // The reading: as large as the tile allows, the unit smaller after it.
    const QRect middle(inner.left(), link_line.bottom() + 4, inner.width(),
                       qMax(10, middle_bottom - link_line.bottom() - 4));
    if (content_.reading.isEmpty()) {
        p.setPen(QColor(0, 0, 0));
        p.setFont(pixel_font(font(), qMax(12, middle.height() / 3), false));
        p.drawText(middle, Qt::AlignCenter, QStringLiteral("\u2014"));
        return;
    }
    QFont number = pixel_font(font(), middle.height() * 4 / 5, content_.status != int(tableview::ReadingStatus::NotRecorded));
    number.setItalic(content_.status == int(tableview::ReadingStatus::NotRecorded));
    QFont unit = number;
    const QString unit_text = content_.unit.isEmpty() ? QString() : QStringLiteral(" ") + content_.unit;
    const auto total = [&](const QFont &n) {
        QFont u = n;
        u.setPixelSize(qMax(8, n.pixelSize() * 2 / 5));
        return QFontMetrics(n).horizontalAdvance(content_.reading) + QFontMetrics(u).horizontalAdvance(unit_text);
    };
    const int want = total(number);
    if (want > middle.width())
        number.setPixelSize(qMax(8, int(std::floor(number.pixelSize() * double(middle.width()) / want))));
    unit.setPixelSize(qMax(8, number.pixelSize() * 2 / 5));
    const int number_w = QFontMetrics(number).horizontalAdvance(content_.reading);
    const int unit_w = QFontMetrics(unit).horizontalAdvance(unit_text);
    const int left = middle.left() + (middle.width() - number_w - unit_w) / 2;
    const int baseline = middle.center().y() + QFontMetrics(number).ascent() * 2 / 5;
    p.setPen(bad ? QColor(170, 0, 0) : QColor(0, 0, 0));
    p.setFont(number);
    p.drawText(left, baseline, content_.reading);
    p.setFont(unit);
    p.drawText(left + number_w, baseline, unit_text);
}

StationView::StationView(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    line = new QLabel(this);
    line->setObjectName(QStringLiteral("label_run_line"));
    line->setWordWrap(true);
    QFont big = line->font();
    big.setPointSizeF(big.pointSizeF() > 0 ? big.pointSizeF() * 1.4 : 14);
    big.setBold(true);
    line->setFont(big);
    column->addWidget(line);
    grid = new QGridLayout;
    grid->setSpacing(8);
    column->addLayout(grid, 1);
}

void StationView::follow(QAbstractItemModel *table_model)
{
    model = table_model;
    connect(model, &QAbstractItemModel::dataChanged, this, &StationView::model_changed);
}

void StationView::model_changed(const QModelIndex &from, const QModelIndex &to)
{
    if (tiles.isEmpty() || to.column() < NameColumn || from.column() > ReadingColumn)
        return;
    for (int r = from.row(); r <= to.row(); ++r)
        refresh(r);
}

StationTile *StationView::tile_of(int row) const
{
    const int i = rows_.indexOf(row);
    return i < 0 ? nullptr : tiles.at(i);
}

void StationView::show_rows(const QList<int> &rows)
{
    if (rows == rows_ && tiles.size() == rows.size()) {
        for (int r : rows)
            refresh(r);
        return;
    }
    qDeleteAll(tiles);
    tiles.clear();
    rows_ = rows;
    for (int r : rows) {
        auto *tile = new StationTile(this);
        connect(tile->skip_button(), &QPushButton::clicked, this, [this, r] { emit skip_clicked(r); });
        tiles << tile;
        refresh(r);
    }
    lay_out();
}

void StationView::lay_out()
{
    const int n = tiles.size();
    // Two rows of four for eight tools on a wide screen: the digits are as tall as the
    // tile's width allows.
    const int columns = n <= 1 ? 1 : n <= 4 ? 2 : n <= 6 ? 3 : 4;
    for (int i = 0; i < n; ++i)
        grid->addWidget(tiles.at(i), i / columns, i % columns);
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, c < columns ? 1 : 0);
}

void StationView::set_run_line(const QString &text, bool warn)
{
    line->setText(text);
    line->setStyleSheet(warn ? QStringLiteral("color: rgb(150, 60, 0);") : QString());
}

void StationView::refresh(int row)
{
    StationTile *tile = tile_of(row);
    if (!tile || !model || row >= model->rowCount())
        return;
    const auto data = [this, row](int column, int role) { return model->index(row, column).data(role); };
    StationTile::Content c;
    c.item = QString::number(row + 1);
    c.name = data(NameColumn, Qt::DisplayRole).toString();
    c.link = data(StateColumn, Qt::DisplayRole).toString();
    const QVariant link_brush = data(StateColumn, Qt::ForegroundRole);
    if (link_brush.canConvert<QBrush>())
        c.link_colour = link_brush.value<QBrush>().color();
    c.reading = data(ReadingColumn, Qt::DisplayRole).toString();
    c.unit = data(ReadingColumn, tableview::UnitRole).toString();
    c.next_cell = data(ReadingColumn, tableview::NextCellRole).toString();
    const QVariantList verdict = data(ReadingColumn, tableview::VerdictRole).toList();
    c.verdict = verdict.value(1).toString();
    c.verdict_colour = tableview::verdict_colour(verdict.value(0).toInt());
    c.plant = data(ReadingColumn, tableview::PlantRole).toString();
    if (!c.reading.isEmpty()) {
        const QVariant status = data(ReadingColumn, tableview::StatusRole);
        c.status = status.isValid() ? status.toInt() : -1;
        switch (tableview::ReadingStatus(c.status)) {
        case tableview::ReadingStatus::Recorded:
            c.saved = tr("saved");
            break;
        case tableview::ReadingStatus::Saving:
            c.saved = tr("saving\u2026");
            break;
        case tableview::ReadingStatus::NotSaved:
            c.saved = tr("NOT SAVED");
            break;
        case tableview::ReadingStatus::NotRecorded:
            c.saved = tr("not recorded");
            break;
        }
    }
    const QString why = data(ReadingColumn, Qt::ToolTipRole).toString();
    tile->set_content(c);
    tile->setToolTip(why.isEmpty() ? c.saved : why);
}
