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
    if (letters.size() > 3)
        return false;
    for (const QChar c : letters)
        if (!is_letter(c))
            return false;
    for (const QChar c : digits)
        if (!is_digit(c))
            return false;
    return true;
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
