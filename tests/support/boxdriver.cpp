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
    texts << box->text();
    const QString wanted = answers.isEmpty() ? QString() : answers.takeFirst();
    QAbstractButton *target = nullptr;
    if (!wanted.isEmpty()) {
        const auto buttons = box->buttons();
        for (QAbstractButton *b : buttons)
            if (b->text() == wanted)
                target = b;
    }
    if (target)
        target->click();
    else
        QTest::keyClick(box, Qt::Key_Escape);
    // The shared boxes are shown again for the next question: only a box that stayed
    // open after its answer counts as handled.
    handled = box->isVisible() ? box : nullptr;
}
