#include "app/quellixreceiver.h"

void QuellixReceiver::on_tableWidget_cellChanged(int, int) {}
