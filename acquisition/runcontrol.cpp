#include "app/quellixreceiver.h"

void QuellixReceiver::on_pushButton_start_clicked() {}
void QuellixReceiver::on_pushButton_pause_clicked() {}
void QuellixReceiver::on_pushButton_stop_clicked() {}
void QuellixReceiver::update_run_controls() {}
void QuellixReceiver::close_excel(bool) {}
