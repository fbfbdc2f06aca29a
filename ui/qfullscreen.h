#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

class QMovie;
namespace Ui {
class QFullScreen;
}

// Translucent full-screen window with the waiting animation; gives up after 30 s.
class QFullScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(QFullScreen)

public:
    explicit QFullScreen(QWidget *parent);
    ~QFullScreen() override;

    void set_gif(QString path);

    void *st = nullptr;

    // Tests shorten the 30 s time-out here; the product never changes it.
    static void set_time_out_for_tests(int milliseconds);

signals:
    void wait_time_out(void *st);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void time_out();

    Ui::QFullScreen *ui;
    QTimer timer;
    QMovie *movie = nullptr;
};
