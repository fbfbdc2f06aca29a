#include "app/quellixreceiver.h"

#include <QComboBox>

QComboBox *QuellixReceiver::make_direction_selector() { return nullptr; }
void QuellixReceiver::apply_column_modes() {}
void QuellixReceiver::attach_row(DeviceRow *) {}
int QuellixReceiver::row_of_worker(QObject *) const { return -1; }
int QuellixReceiver::row_of_bind_button(QWidget *) const { return -1; }
void QuellixReceiver::save_table() {}
void QuellixReceiver::restore_table() {}
void QuellixReceiver::direction_changed(QComboBox *) {}
void QuellixReceiver::create_row_cells(int, DeviceRow *) {}
void QuellixReceiver::discard_row(DeviceRow *) {}
void QuellixReceiver::on_pushButton_add_clicked() {}
void QuellixReceiver::on_pushButton_delete_clicked() {}
