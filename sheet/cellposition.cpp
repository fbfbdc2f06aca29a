#include "sheet/cellposition.h"

namespace {

bool is_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool is_letter(QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); }

// Base-26 decrement of column letters; a borrow out of the first letter drops it.
QString column_left(QString letters)
{
    for (int i = letters.size() - 1; i >= 0; --i) {
        if (letters[i] != QLatin1Char('A')) {
            letters[i] = QChar(letters[i].unicode() - 1);
            return letters;
        }
        letters[i] = QLatin1Char('Z');
        if (i == 0)
            letters.remove(0, 1);
    }
    return letters;
}

// Base-26 increment; a carry out of the first letter puts a new "A" in front.
QString column_right(QString letters)
{
    for (int i = letters.size() - 1; i >= 0; --i) {
        if (letters[i] != QLatin1Char('Z')) {
            letters[i] = QChar(letters[i].unicode() + 1);
            return letters;
        }
        letters[i] = QLatin1Char('A');
    }
    return QLatin1Char('A') + letters;
}

// 1 for "A" up to 18278 for "ZZZ"; 0 unless one to three letters A-Z.
int column_number(const QString &letters)
{
    if (letters.isEmpty() || letters.size() > 3)
        return 0;
    int n = 0;
    for (const QChar c : letters) {
        if (!is_letter(c))
            return 0;
        n = n * 26 + (c.unicode() - 'A' + 1);
    }
    return n;
}

// The row a digit string names; 0 for row 0, for anything but digits and for rows past
// the grid (checked digit by digit, so no length of digits can overflow).
int row_number(const QString &digits)
{
    if (digits.isEmpty())
        return 0;
    int n = 0;
    for (const QChar c : digits) {
        if (!is_digit(c))
            return 0;
        n = n * 10 + (c.unicode() - '0');
        if (n > sheet_rows)
            return 0;
    }
    return n;
}

bool on_sheet(int column, int row)
{
    return column >= 1 && column <= sheet_columns && row >= 1 && row <= sheet_rows;
}

QString column_letters(int column)
{
    QString letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.prepend(QChar('A' + (column - 1) % 26));
    return letters;
}

// The cells from a start to the edge of the sheet in a direction, as a rectangle one cell
// wide: columns c0..c1, rows r0..r1. False when the start is not on the sheet.
struct Path {
    int c0, c1, r0, r1;
};
bool path_of(const QString &start, int direction, Path &path)
{
    QString letters, digits;
    split_position(start, letters, digits);
    const int column = column_number(letters), row = row_number(digits);
    if (!on_sheet(column, row))
        return false;
    path = {column, column, row, row};
    switch (direction) {
    case 0:
        path.r0 = 1;
        break;
    case 1:
        path.r1 = sheet_rows;
        break;
    case 2:
        path.c0 = 1;
        break;
    case 3:
        path.c1 = sheet_columns;
        break;
    default: // a hand-edited direction never moves
        break;
    }
    return true;
}

} // namespace

void split_position(const QString &address, QString &letters, QString &digits)
{
    // The first character is never a split point, so "1A2" gives "1A" and "2".
    for (int i = 1; i < address.size(); ++i) {
        if (is_digit(address[i])) {
            letters = address.left(i);
            digits = address.mid(i);
            return;
        }
    }
    letters.clear();
    digits = address;
}

bool is_valid_position(const QString &upper)
{
    if (upper.size() < 2)
        return false;
    QString letters, digits;
    split_position(upper, letters, digits);
    // An address outside the grid could never be written, so it is refused here rather
    // than failing at every reading of a run.
    return on_sheet(column_number(letters), row_number(digits));
}

void step_position(QString &position, int direction)
{
    QString letters, digits;
    split_position(position, letters, digits);
    bool ok = false;
    qlonglong r = digits.toLongLong(&ok);
    if (!ok)
        r = 0;
    switch (direction) {
    case 0:
        if (r > 1)
            --r;
        break;
    case 1:
        ++r;
        break;
    case 2:
        if (letters != QLatin1String("A"))
            letters = column_left(letters);
        break;
    case 3:
        letters = column_right(letters);
        break;
    default:
        // Only a hand-edited settings file can hold another value: stay put.
        break;
    }
    position = letters + QString::number(r);
}

bool step_position_checked(QString &position, int direction)
{
    QString letters, digits;
    split_position(position, letters, digits);
    int column = column_number(letters);
    int row = row_number(digits);
    if (!on_sheet(column, row))
        return false;
    switch (direction) {
    case 0:
        --row;
        break;
    case 1:
        ++row;
        break;
    case 2:
        --column;
        letters = column_left(letters);
        break;
    case 3:
        ++column;
        letters = column_right(letters);
        break;
    default:
        return false;
    }
    if (!on_sheet(column, row))
        return false;
    position = letters + QString::number(row);
    return true;
}

QString first_empty_position(const QString &start, int direction,
                             const std::function<bool(const QString &cell)> &filled)
{
    QString letters, digits;
    split_position(start, letters, digits);
    if (!on_sheet(column_number(letters), row_number(digits)))
        return QString();
    QString position = start;
    while (filled(position)) {
        if (!step_position_checked(position, direction))
            return QString();
    }
    return position;
}

bool position_on_path(const QString &start, int direction, const QString &cell)
{
    QString from_letters, from_digits, letters, digits;
    split_position(start, from_letters, from_digits);
    split_position(cell, letters, digits);
    const int from_column = column_number(from_letters), from_row = row_number(from_digits);
    const int column = column_number(letters), row = row_number(digits);
    if (!on_sheet(from_column, from_row) || !on_sheet(column, row))
        return false;
    switch (direction) {
    case 0:
        return column == from_column && row <= from_row;
    case 1:
        return column == from_column && row >= from_row;
    case 2:
        return row == from_row && column <= from_column;
    case 3:
        return row == from_row && column >= from_column;
    default:
        return false;
    }
}

QString first_shared_cell(const QString &start_a, int direction_a, const QString &start_b, int direction_b)
{
    Path a, b;
    if (!path_of(start_a, direction_a, a) || !path_of(start_b, direction_b, b))
        return QString();
    const int c0 = qMax(a.c0, b.c0), c1 = qMin(a.c1, b.c1);
    const int r0 = qMax(a.r0, b.r0), r1 = qMin(a.r1, b.r1);
    if (c0 > c1 || r0 > r1)
        return QString();
    // The shared stretch lies on a's line: the end a reaches first.
    const int column = direction_a == 2 ? c1 : c0;
    const int row = direction_a == 0 ? r1 : r0;
    return column_letters(column) + QString::number(row);
}
