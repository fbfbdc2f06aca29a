#include "ui/qfullscreen.h"

#include "ui_qfullscreen.h"

#include <QGuiApplication>
#include <QMovie>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>

namespace {
int time_out_ms = 30000;
}

QFullScreen::QFullScreen(QWidget *parent) : QWidget(parent), ui(new Ui::QFullScreen)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Full screen is a request to the window manager; cover the screen without one too.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    showFullScreen();
    connect(&timer, &QTimer::timeout, this, &QFullScreen::time_out);
    timer.setSingleShot(true);
    timer.start(time_out_ms);
}

QFullScreen::~QFullScreen()
{
    delete movie;
    delete ui;
}

void QFullScreen::set_gif(QString path)
{
    // Kept for the overlay's lifetime; a second call replaces the animation.
    auto *next = new QMovie(path, QByteArray(), nullptr);
    ui->label_gif->setMovie(next);
    delete movie;
    movie = next;
    movie->start();
}

void QFullScreen::set_time_out_for_tests(int milliseconds) { time_out_ms = milliseconds; }

void QFullScreen::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(214, 215, 218, 128));
}

void QFullScreen::time_out()
{
    emit wait_time_out(st);
    close();
}
