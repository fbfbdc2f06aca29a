#include "link/adddevice.h"

#include "ui_adddevice.h"

AddDevice::AddDevice(QWidget *parent) : QDialog(parent), ui(new Ui::AddDevice), agent(nullptr)
{
    ui->setupUi(this);
}
AddDevice::~AddDevice() { delete ui; }
QString AddDevice::custom_name_of(const QString &) const { return QString(); }
void AddDevice::deviceDiscovered(QBluetoothDeviceInfo) {}
void AddDevice::on_pushButton_scan_clicked() {}
void AddDevice::on_pushButton_stop_clicked() {}
void AddDevice::on_listWidget_itemDoubleClicked(QListWidgetItem *) {}
void AddDevice::scanFinished() {}
