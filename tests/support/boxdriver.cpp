#include "tests/support/boxdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

BoxDriver::BoxDriver() { qApp->installEventFilter(this); }

BoxDriver::~BoxDriver() { qApp->removeEventFilter(this); }

bool BoxDriver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto *box = qobject_cast<QMessageBox *>(watched);
    if (!box)
        return false;
    texts << box->text();
    const QString wanted = answers.isEmpty() ? QString() : answers.takeFirst();
    QPointer<QMessageBox> guard(box);
    QTimer::singleShot(0, box, [guard, wanted] {
        if (!guard)
            return;
        const auto buttons = guard->buttons();
        for (QAbstractButton *b : buttons) {
            if (!wanted.isEmpty() && b->text() == wanted) {
                b->click();
                return;
            }
        }
        QTest::keyClick(guard.data(), Qt::Key_Escape);
    });
    return false;
}
