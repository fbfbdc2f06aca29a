#include "link/blethread.h"

BleThread::BleThread(QObject *parent) : QThread(parent) {}
BleThread::~BleThread() { wait(); }
void BleThread::init_bluetooth(const QBluetoothAddress &, const QString &) {}
void BleThread::disconnect_device() {}
void BleThread::run() {}
void BleThread::connected() {}
void BleThread::disconnected() {}
void BleThread::serviceDiscovered(QBluetoothUuid) {}
void BleThread::discoveryFinished() {}
void BleThread::stateChanged(QLowEnergyService::ServiceState) {}
void BleThread::characteristicChanged(QLowEnergyCharacteristic, QByteArray) {}
void BleThread::confirmedDescriptorWrite(QLowEnergyDescriptor, QByteArray) {}
