#include "app/quellixreceiver.h"

void QuellixReceiver::receive_data(QByteArray) {}
