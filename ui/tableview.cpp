#include "ui/tableview.h"

#include "base/config.h"
#include "ui/devicecolumns.h"

#include <QApplication>
#include <QCoreApplication>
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

// VerdictKind: in tolerance, below, above, implausible.
QColor verdict_colour(int kind)
{
    switch (kind) {
    case 1: return QColor(0, 140, 60);
    case 2:
    case 3: return QColor(200, 0, 0);
    default: return QColor(210, 110, 0);
    }
}

QFont reading_font(const QFont &base)
{
    QFont font = scaled(base, 1.6);
    font.setBold(true);
    return font;
}

// The last reading: the number large and bold with its unit, in black when it was
// recorded, grey italic when it was only shown, dark red when it could not be saved;
// the next cell small in the corner.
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

        QRect area = option.rect.adjusted(6, 2, -6, -2);
        painter->save();
        const QVariantList verdict = index.data(VerdictRole).toList();
        const int kind = verdict.value(0).toInt();
        if (kind != 0) {
            // A strip in the verdict's colour, and its words under the reading.
            const QColor colour = verdict_colour(kind);
            painter->fillRect(QRect(option.rect.left(), option.rect.top(), 5, option.rect.height()), colour);
            painter->setFont(scaled(option.font, 0.85));
            painter->setPen(colour.darker(130));
            painter->drawText(area, Qt::AlignRight | Qt::AlignTop, verdict.value(1).toString());
            area.adjust(2, 0, 0, 0);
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
                colour = QColor(120, 120, 120);
            } else if (status == ReadingStatus::NotSaved) {
                colour = QColor(160, 0, 0);
            }
            painter->setFont(font);
            painter->setPen(colour);
            const Qt::Alignment where =
                Qt::AlignLeft | (next.isEmpty() ? Qt::AlignVCenter : Qt::AlignTop);
            painter->drawText(area, where, unit.isEmpty() ? text : text + QLatin1Char(' ') + unit);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QFontMetrics metrics(reading_font(option.font));
        const QString widest = QStringLiteral("-9999.99 mm");
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The verdict's words and the next cell stand right of a reading of usual length; the
        // widest words a verdict has, so that the width does not change with each reading.
        const QFontMetrics small(scaled(option.font, 0.85));
        const QString words =
            QCoreApplication::translate("QuellixReceiver", "above by %1").arg(QStringLiteral("0.999"));
        const int beside = qMax(small.horizontalAdvance(words), small.horizontalAdvance(QStringLiteral("\u2192 AB999")));
        size.setWidth(std::max({size.width(), metrics.horizontalAdvance(widest) + 14,
                            metrics.horizontalAdvance(QStringLiteral("-99.999 mm")) + beside + 20}));
        return size;
    }
};

// The workbook by its file name; the full path (the item's text) in the tool tip.
class FileNameDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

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

void restore_layout(QWidget *window, QTableWidget *table)
{
    QHeaderView *header = table->horizontalHeader();
    const QByteArray columns =
        QByteArray::fromBase64(read_config(config_path(), columns_key, QString()).toString().toLatin1());
    if (columns.isEmpty() || !header->restoreState(columns)) {
        header->resizeSections(QHeaderView::ResizeToContents);
        for (int c = 0; c < table->columnCount(); ++c)
            header->resizeSection(c, qMax(header->sectionSize(c), header->sectionSizeHint(c)) + 8);
    }
    const QByteArray geometry =
        QByteArray::fromBase64(read_config(config_path(), geometry_key, QString()).toString().toLatin1());
    if (geometry.isEmpty() || !window->restoreGeometry(geometry)) {
        // Wide enough for every column and the command buttons beside the table (as wide as
        // their texts in the current language need), within the screen.
        if (QLayout *layout = window->layout())
            layout->activate();
        int width = table->verticalHeader()->width() + table->frameWidth() * 2 + 24;
        for (int c = 0; c < table->columnCount(); ++c)
            width += header->sectionSize(c);
        width += window->width() - table->width();
        QSize size(width, qMax(window->height(), 560));
        if (const QScreen *screen = window->screen())
            size = size.boundedTo(screen->availableSize());
        window->resize(size);
    }
}

void save_layout(const QWidget *window, const QTableWidget *table)
{
    write_config(config_path(), geometry_key, QString::fromLatin1(window->saveGeometry().toBase64()));
    write_config(config_path(), columns_key,
                 QString::fromLatin1(table->horizontalHeader()->saveState().toBase64()));
}

} // namespace tableview
