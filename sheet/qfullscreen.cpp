#include "sheet/qfullscreen.h"

#include "ui_qfullscreen.h"

QFullScreen::QFullScreen(QWidget *parent) : QWidget(parent), ui(new Ui::QFullScreen) { ui->setupUi(this); }
QFullScreen::~QFullScreen() { delete ui; }
void QFullScreen::set_gif(QString) {}
void QFullScreen::set_time_out_for_tests(int) {}
void QFullScreen::paintEvent(QPaintEvent *) {}
void QFullScreen::time_out() {}
