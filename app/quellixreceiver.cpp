#include "app/quellixreceiver.h"

#include "acquisition/devicerow.h"
#include "sheet/mythread.h"
#include "sheet/qfullscreen.h"
#include "ui_quellixreceiver.h"

#include <QCloseEvent>
#include <QTextToSpeech>

QuellixReceiver::QuellixReceiver(QWidget *parent)
    : QWidget(parent), ui(new Ui::QuellixReceiver), loader(new MyThread)
{
    ui->setupUi(this);
}

QuellixReceiver::~QuellixReceiver()
{
    delete ui;
}

void QuellixReceiver::closeEvent(QCloseEvent *event) { QWidget::closeEvent(event); }
bool QuellixReceiver::nativeEvent(const QByteArray &, void *, long *) { return false; }
void QuellixReceiver::on_action_quit_triggered() {}
void QuellixReceiver::tray_activated(int) {}
