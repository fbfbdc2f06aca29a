#pragma once

#include <QRect>
#include <QSize>

#include <algorithm>
#include <iterator>

// Where a spreadsheet window can stand without covering the program's window: the largest
// part of the screen left of, right of, above or below it. When none is at least `minimum`
// (the window fills the screen) the whole screen, and `beside` false: the spreadsheet windows
// then stand behind the program's window.
struct SpreadsheetArea {
    QRect area;
    bool beside = false;
};

inline SpreadsheetArea spreadsheet_area(const QRect &screen, const QRect &window,
                                        const QSize &minimum = QSize(400, 300))
{
    const QRect w = window.intersected(screen);
    if (w.isEmpty())
        return {screen, true}; // on another screen: this one is free
    const QRect parts[] = {
        QRect(QPoint(screen.left(), screen.top()), QPoint(w.left() - 1, screen.bottom())),
        QRect(QPoint(w.right() + 1, screen.top()), QPoint(screen.right(), screen.bottom())),
        QRect(QPoint(screen.left(), screen.top()), QPoint(screen.right(), w.top() - 1)),
        QRect(QPoint(screen.left(), w.bottom() + 1), QPoint(screen.right(), screen.bottom())),
    };
    const auto size = [](const QRect &r) { return r.isValid() ? qint64(r.width()) * r.height() : 0; };
    const QRect best = *std::max_element(std::begin(parts), std::end(parts),
                                         [&](const QRect &a, const QRect &b) { return size(a) < size(b); });
    if (best.isValid() && best.width() >= minimum.width() && best.height() >= minimum.height())
        return {best, true};
    return {screen, false};
}
