#pragma once

#include <QObject>
#include <QStringList>

// Answers every message box the code under test shows, from the box's own event loop,
// and records their texts. It watches each showing (an application event filter), so a
// shared box shown again right after its answer is answered again. Each box takes the
// next queued answer (a button text); with none queued it is closed with Escape (a
// confirmation box then reads "Cancel").
class BoxDriver final : public QObject
{
    Q_OBJECT

public:
    BoxDriver();
    ~BoxDriver() override;

    void answer(const QString &button_text) { answers << button_text; }

    QStringList answers; // used in order
    QStringList texts;   // every box seen, in order

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
