#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class QMessageBox;

// Answers the modal message boxes that the code under test opens, from a timer, and
// records their texts. Each box takes the next queued answer (a button text); with no
// answer queued it is closed with Escape (a confirmation box then reads "Cancel").
class BoxDriver final : public QObject
{
    Q_OBJECT

public:
    explicit BoxDriver(QObject *parent = nullptr);

    void answer(const QString &button_text) { answers << button_text; }
    void answer_all(const QStringList &button_texts) { answers << button_texts; }

    QStringList texts; // every box seen, in order

private:
    void poll();

    QStringList answers;
    QTimer timer;
    QPointer<QMessageBox> handled;
};
