#pragma once

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QDialog>
#include <QString>

class QListWidgetItem;
namespace Ui {
class AddDevice;
}

// Scans for measuring tools and returns the double-clicked one's name and address.
class AddDevice final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AddDevice)

public:
    explicit AddDevice(QWidget *parent);
    ~AddDevice() override;

    QString custom_name_of(const QString &address) const;

protected:
    // Opened, it searches at once: the operator sees the tools (or why there are none)
    // without a click.
    void showEvent(QShowEvent *event) override;

public:

    Ui::AddDevice *ui;
    QString device_name;
    QString device_address;
    QString table_json;
    QBluetoothDeviceDiscoveryAgent *agent;

private:
    bool searched = false; // a search was started (by the operator or on opening)

private slots:
    void deviceDiscovered(QBluetoothDeviceInfo info);
    void on_pushButton_scan_clicked();
    void on_pushButton_stop_clicked();
    void on_listWidget_itemDoubleClicked(QListWidgetItem *item);
    void scanFinished();
    // The scan could not start or broke off (adapter off, no Bluetooth service): the
    // operator reads why at once and can search again.
    void scanError(QBluetoothDeviceDiscoveryAgent::Error error);
};
