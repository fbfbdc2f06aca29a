#include "app/quellixreceiver.h"

void QuellixReceiver::on_tableWidget_cellClicked(int, int) {}
void QuellixReceiver::on_pushButton_reload_clicked() {}
void QuellixReceiver::get_excel_sheets(QStringList, int) {}
void QuellixReceiver::load_end(QString) {}
void QuellixReceiver::sheet_changed(QString) {}
void QuellixReceiver::start_loader() {}
void QuellixReceiver::show_waiting(void *) {}
void QuellixReceiver::take_waiting_down() {}
