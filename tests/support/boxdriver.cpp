#include "tests/support/boxdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

BoxDriver::BoxDriver(QObject *parent) : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &BoxDriver::poll);
    timer.start(5);
}

void BoxDriver::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box == handled)
        return;
    handled = box;
    texts << box->text();
    const QString wanted = answers.isEmpty() ? QString() : answers.takeFirst();
    QAbstractButton *target = nullptr;
    if (!wanted.isEmpty()) {
        const auto buttons = box->buttons();
        for (QAbstractButton *b : buttons)
            if (b->text() == wanted)
                target = b;
    }
    // Answer after returning to the box's own event loop.
    QPointer<QMessageBox> guard(box);
    QTimer::singleShot(0, box, [guard, target] {
        if (!guard)
            return;
        if (target)
            target->click();
        else
            QTest::keyClick(guard.data(), Qt::Key_Escape);
    });
}
