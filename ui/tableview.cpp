#include "ui/tableview.h"

#include "base/config.h"
#include "ui/devicecolumns.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolTip>

#include <algorithm>

namespace tableview {
namespace {

const QString geometry_key = QStringLiteral("/WINDOW/geometry");
const QString columns_key = QStringLiteral("/WINDOW/columns");

QFont scaled(const QFont &base, qreal factor)
{
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    else // a font sized in pixels
        font.setPixelSize(qRound(base.pixelSize() * factor));
    return font;
}

QFont reading_font(const QFont &base)
{
    // Large enough at arm's length; the station view's tiles are for across the room.
    QFont font = scaled(base, 1.4);
    font.setBold(true);
    return font;
}

// The last reading: the number large and bold with its unit, in black when it was
// recorded, black italic (not bold) when it was only shown, dark red when it could not be
// saved; the next cell small in the corner. Never grey: it is read from a distance.
class ReadingDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);

        QRect area = option.rect.adjusted(4, 2, -4, -2);
        painter->save();
        const QVariantList verdict = index.data(VerdictRole).toList();
        const int kind = verdict.value(0).toInt();
        if (kind != 0) {
            // A strip in the verdict's colour, and its words under the reading, left of the next cell.
            const QColor colour = verdict_colour(kind);
            painter->fillRect(QRect(option.rect.left(), option.rect.top(), 5, option.rect.height()), colour);
            painter->setFont(scaled(option.font, 0.85));
            painter->setPen(colour.darker(130));
            area.adjust(2, 0, 0, 0);
            painter->drawText(area, Qt::AlignLeft | Qt::AlignBottom, verdict.value(1).toString());
        }
        const QString next = index.data(NextCellRole).toString();
        if (!next.isEmpty()) {
            painter->setFont(scaled(option.font, 0.85));
            painter->setPen(QColor(0, 70, 160));
            painter->drawText(area, Qt::AlignRight | Qt::AlignBottom,
                              QStringLiteral("\u2192 %1").arg(next));
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            const QString unit = index.data(UnitRole).toString();
            const auto status = ReadingStatus(index.data(StatusRole).toInt());
            QFont font = reading_font(option.font);
            QColor colour(0, 0, 0);
            if (status == ReadingStatus::NotRecorded) {
                font.setItalic(true);
                font.setBold(false);
            } else if (status == ReadingStatus::NotSaved) {
                colour = QColor(160, 0, 0);
            }
            painter->setFont(font);
            painter->setPen(colour);
            const Qt::Alignment where =
                Qt::AlignLeft | (next.isEmpty() && kind == 0 ? Qt::AlignVCenter : Qt::AlignTop);
            painter->drawText(area, where, unit.isEmpty() ? text : text + QLatin1Char(' ') + unit);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QFontMetrics metrics(reading_font(option.font));
        const QString widest = QStringLiteral("-9999.99 mm");
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(qMax(size.width(), metrics.horizontalAdvance(widest) + 10));
        return size;
    }
};

// The workbook by its file name; the full path (the item's text) in the tool tip.
class FileNameDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // One line, shortened in the middle: the start and the extension stay readable.
        option->features &= ~QStyleOptionViewItem::WrapText;
    }

    QString displayText(const QVariant &value, const QLocale &) const override
    {
        const QString path = value.toString();
        const QString name = QFileInfo(path).fileName();
        return name.isEmpty() ? path : name;
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() == QEvent::ToolTip) {
            const QString path = index.data(Qt::DisplayRole).toString();
            if (QFileInfo(path).fileName() != path) {
                QToolTip::showText(event->globalPos(), QDir::toNativeSeparators(path), view);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
};

// Header texts on up to two lines, split where the wider line is narrowest: a column is then
// as wide as its contents need, not as its header's one long line.
class TwoLineHeader final : public QHeaderView
{
public:
    explicit TwoLineHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setDefaultAlignment(Qt::Alignment(int(Qt::AlignCenter) | int(Qt::TextWordWrap)));
        setSectionsClickable(false);
    }

protected:
    QSize sectionSizeFromContents(int logical) const override
    {
        QSize size = QHeaderView::sectionSizeFromContents(logical);
        const QString text = model() ? model()->headerData(logical, orientation()).toString() : QString();
        if (text.isEmpty())
            return size;
        QFont bold = font();
        bold.setBold(true); // a style may draw headers bold; never narrower than that
        const QFontMetrics metrics(bold);
        const int one_line = metrics.horizontalAdvance(text);
        int best = one_line;
        // Words break at blanks; Chinese text, which has none, between any two characters.
        const bool spaced = text.contains(QLatin1Char(' '));
        const bool ideographic = std::any_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() >= 0x2e80; });
        for (int i = 1; i < text.size() && (spaced || ideographic); ++i) {
            if (spaced && text.at(i) != QLatin1Char(' '))
                continue;
            const int w = qMax(metrics.horizontalAdvance(text.left(i).trimmed()),
                               metrics.horizontalAdvance(text.mid(i).trimmed()));
            best = qMin(best, w);
        }
        size.setWidth(qMax(size.width() - one_line + best + 4, best + 8));
        size.setHeight(qMax(size.height(), metrics.lineSpacing() * 2 + 8));
        return size;
    }
};

} // namespace

namespace {

// Changes only to tell the view that the marks changed.
constexpr int RevisionRole = Qt::UserRole + 29;

} // namespace

ReadingItem::ReadingItem(Qt::ItemFlags flags) { setFlags(flags); }

int ReadingItem::slot_of(int role)
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return 0;
    case Qt::ToolTipRole:
        return 1;
    case UnitRole:
        return 2;
    case StatusRole:
        return 3;
    case NextCellRole:
        return 4;
    case WhereRole:
        return 5;
    case VerdictRole:
        return 6;
    case PlantRole:
        return 7;
    default:
        return -1;
    }
}

QVariant ReadingItem::data(int role) const
{
    if (role == Qt::ToolTipRole) {
        const QString sent = marks[6].toList().value(2).toString();
        const QString tip = marks[1].toString();
        if (!sent.isEmpty())
            return tip.isEmpty() ? sent : tip + QLatin1Char('\n') + sent;
    }
    const int slot = slot_of(role);
    return slot < 0 ? QTableWidgetItem::data(role) : marks[size_t(slot)];
}

void ReadingItem::setData(int role, const QVariant &value)
{
    const int slot = slot_of(role);
    if (slot < 0) {
        QTableWidgetItem::setData(role, value);
        return;
    }
    QVariant &mark = marks[size_t(slot)];
    if (mark.isValid() == value.isValid() && mark == value)
        return;
    mark = value;
    if (batches > 0)
        untold = true;
    else
        tell_view();
}

QTableWidgetItem *ReadingItem::clone() const
{
    auto *copy = new ReadingItem(flags());
    *static_cast<QTableWidgetItem *>(copy) = *this;
    copy->marks = marks;
    return copy;
}

void ReadingItem::tell_view()
{
    untold = false;
    QTableWidgetItem::setData(RevisionRole, ++revision);
}

ReadingItem::Batch::Batch(QTableWidgetItem *item) : item(dynamic_cast<ReadingItem *>(item))
{
    if (this->item)
        ++this->item->batches;
}

ReadingItem::Batch::~Batch()
{
    if (item && --item->batches == 0 && item->untold)
        item->tell_view();
}

QColor verdict_colour(int kind)
{
    switch (kind) {
    case 0:
        return QColor();
    case 1:
        return QColor(0, 140, 60);
    case 2:
    case 3:
        return QColor(200, 0, 0);
    default:
        return QColor(210, 110, 0);
    }
}

void use_two_line_header(QTableWidget *table)
{
    table->setHorizontalHeader(new TwoLineHeader(table));
}

void install(QTableWidget *table)
{
    table->setItemDelegateForColumn(ReadingColumn, new ReadingDelegate(table));
    table->setItemDelegateForColumn(WorkbookColumn, new FileNameDelegate(table));
    table->setTextElideMode(Qt::ElideMiddle);
}

void show_reading(QTableWidgetItem *reading, const QString &unit, ReadingStatus status,
                  const QString &why)
{
    if (!reading)
        return;
    reading->setData(UnitRole, unit);
    reading->setData(StatusRole, int(status));
    reading->setToolTip(why);
}

void show_verdict(QTableWidgetItem *reading, int kind, const QString &words, const QString &sent)
{
    if (reading)
        reading->setData(VerdictRole, kind == 0 && sent.isEmpty() ? QVariant() : QVariantList{kind, words, sent});
}

void show_next_cell(QTableWidgetItem *reading, const QString &cell)
{
    if (reading)
        reading->setData(NextCellRole, cell);
}

namespace {

// The workbook column as wide as its longest file name, within reason.
int workbook_width(const QTableWidget *table)
{
    const QHeaderView *header = table->horizontalHeader();
    int width = header->minimumSectionSize() * 3;
    for (int r = 0; r < table->rowCount(); ++r)
        if (const QTableWidgetItem *item = table->item(r, WorkbookColumn))
            width = qMax(width, table->fontMetrics().horizontalAdvance(QFileInfo(item->text()).fileName()) + 16);
    return qMin(width, 400);
}

} // namespace

void restore_layout(QWidget *window, QTableWidget *table)
{
    QHeaderView *header = table->horizontalHeader();
    const QByteArray columns =
        QByteArray::fromBase64(read_config(config_path(), columns_key, QString()).toString().toLatin1());
    // Widths stored by an earlier version may cut texts: never narrower than the contents.
    fit_columns(table, !columns.isEmpty() && header->restoreState(columns));
    const QByteArray geometry =
        QByteArray::fromBase64(read_config(config_path(), geometry_key, QString()).toString().toLatin1());
    if (geometry.isEmpty() || !window->restoreGeometry(geometry)) {
        // Wide enough for every column and the command buttons beside the table (as wide as
        // their texts in the current language need), within the screen.
        if (QLayout *layout = window->layout())
            layout->activate();
        int width = table->verticalHeader()->width() + table->frameWidth() * 2 + 24;
        for (int c = 0; c < table->columnCount(); ++c)
            width += c == WorkbookColumn ? workbook_width(table) : header->sectionSize(c);
        width += window->width() - table->width();
        QSize size(width, qMax(window->height(), 560));
        if (const QScreen *screen = window->screen())
            size = size.boundedTo(screen->availableSize());
        window->resize(size);
    } else if (const QScreen *screen = window->screen()) {
        // Stored on a larger screen (another monitor, a lower resolution now): within this
        // one, or the command buttons at the right edge, Start among them, are out of reach.
        const QRect room = screen->availableGeometry();
        const QSize frame = window->frameGeometry().size() - window->size();
        const QSize size = window->size().boundedTo(room.size() - frame);
        if (size != window->size())
            window->resize(size);
        const QRect outer = window->frameGeometry();
        window->move(qBound(room.left(), outer.left(), room.right() + 1 - outer.width()),
                     qBound(room.top(), outer.top(), room.bottom() + 1 - outer.height()));
    }
}

void fit_columns(QTableWidget *table, bool keep_wider)
{
    QHeaderView *header = table->horizontalHeader();
    header->setMinimumSectionSize(qMax(header->minimumSectionSize(), 40));
    QVector<int> before;
    for (int c = 0; c < table->columnCount(); ++c)
        before << header->sectionSize(c);
    // The view's own measure of the items (delegates included) and headers.
    header->resizeSections(QHeaderView::ResizeToContents);
    for (int c = 0; c < table->columnCount(); ++c) {
        if (c == WorkbookColumn) {
            header->setSectionResizeMode(c, QHeaderView::Stretch);
            continue;
        }
        // The style's item margins are in the measure already; cell widgets get a little air.
        int need = qMax(header->sectionSize(c), header->sectionSizeHint(c));
        for (int r = 0; r < table->rowCount(); ++r)
            if (const QWidget *w = table->cellWidget(r, c))
                need = qMax(need, w->sizeHint().width() + 2);
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        header->resizeSection(c, keep_wider ? qMax(need, before.at(c)) : need);
    }
}

void save_layout(const QWidget *window, const QTableWidget *table)
{
    write_config(config_path(), geometry_key, QString::fromLatin1(window->saveGeometry().toBase64()));
    write_config(config_path(), columns_key,
                 QString::fromLatin1(table->horizontalHeader()->saveState().toBase64()));
}

} // namespace tableview
