#include "ui/adddevice.h"

#include "base/config.h"
#include "base/logging.h"
#include "link/bluetoothpresence.h"
#include "ui_adddevice.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidgetItem>
#include <QTimer>

namespace {

const int address_role = Qt::UserRole + 1;

QString list_style()
{
    const QString gap(35, QLatin1Char(' '));
    return QStringLiteral("QListWidget::Item{border-bottom:1px solid grad;}") + gap
           + QStringLiteral("QListWidget::Item:hover{background:skyblue;padding-top:0px; padding-bottom:0px; }")
           + gap + QStringLiteral("QListWidget::item:selected{background:lightgray; color:red;}");
}

} // namespace

AddDevice::AddDevice(QWidget *parent) : QDialog(parent), ui(new Ui::AddDevice), agent(nullptr)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The fixed-size hint above only works on Windows; elsewhere the size is pinned here.
    setFixedSize(size());

    agent = new QBluetoothDeviceDiscoveryAgent(this);
    agent->setLowEnergyDiscoveryTimeout(0);
    connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &AddDevice::deviceDiscovered);
    connect(agent, &QBluetoothDeviceDiscoveryAgent::finished, this, &AddDevice::scanFinished);
    connect(agent, &QBluetoothDeviceDiscoveryAgent::canceled, this, &AddDevice::scanFinished);
    connect(agent, QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error),
            this, &AddDevice::scanError);
    // Qt's scan says nothing when the adapter is switched off or BlueZ ends under it.
    BluetoothPresence *const presence = BluetoothPresence::shared();
    connect(presence, &BluetoothPresence::available_changed, this, [this, presence](bool available) {
        if (!available && agent->isActive())
            scanError(presence->service_running() ? QBluetoothDeviceDiscoveryAgent::PoweredOffError
                                                  : QBluetoothDeviceDiscoveryAgent::InputOutputError);
    });

    ui->listWidget->setStyleSheet(list_style());
    ui->pushButton_stop->setEnabled(false);

    table_json = read_config(config_path(), "/MAIN/table", QString()).toString();
}

AddDevice::~AddDevice()
{
    // Qt's BlueZ backend does not end a running scan when its agent is destroyed, and
    // BlueZ would go on scanning for as long as the program runs.
    agent->disconnect(this);
    if (agent->isActive())
        agent->stop();
    delete ui;
}

QString AddDevice::custom_name_of(const QString &address) const
{
    if (table_json.isEmpty())
        return QString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(table_json.toUtf8(), &error);
    if (document.isNull() || error.error != QJsonParseError::NoError)
        return QString();
    const QJsonArray rows = document.array();
    for (const QJsonValue &row : rows) {
        const QJsonObject record = row.toObject();
        if (record.value("Mac").toString() == address)
            return record.value("BluetoothName").toString();
    }
    return QString();
}

void AddDevice::deviceDiscovered(QBluetoothDeviceInfo info)
{
    if (info.coreConfigurations() != QBluetoothDeviceInfo::LowEnergyCoreConfiguration)
        return;

    const QStringList accepted = read_config(config_path(), "/MAIN/filter_name", QString("Quellix M;Quellix S"))
                                     .toString()
                                     .split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (!accepted.contains(info.name(), Qt::CaseSensitive))
        return;

    const QString address = info.address().toString();
    QString text = info.name() + QLatin1Char('\n');
    const QString custom = custom_name_of(address);
    if (!custom.isEmpty())
        text += tr("(Custom name:") + custom + QLatin1String(")\n");
    text += address;

    // With an unlimited scan BlueZ reports a device again on every signal-strength
    // change; one item per address, refreshed in place, keeps the list readable.
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem *const existing = ui->listWidget->item(i);
        if (existing->data(address_role).toString() == address) {
            if (existing->text() != text)
                existing->setText(text);
            return;
        }
    }
    auto *const item = new QListWidgetItem(text);
    item->setData(address_role, address);
    ui->listWidget->addItem(item);
}

void AddDevice::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (searched)
        return;
    searched = true;
    // From the event loop, once the dialog is on screen; a search started meanwhile stands.
    QTimer::singleShot(0, this, [this] {
        if (!agent->isActive() && ui->pushButton_scan->isEnabled() && ui->listWidget->count() == 0
            && ui->label_problem->isHidden())
            on_pushButton_scan_clicked();
    });
}

void AddDevice::on_pushButton_scan_clicked()
{
    searched = true;
    ui->listWidget->clear();
    ui->label_problem->clear();
    ui->label_problem->hide();
    ui->pushButton_scan->setEnabled(false);
    ui->pushButton_stop->setEnabled(true);
    // Last: a scan that cannot start reports its error from inside start().
    agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void AddDevice::on_pushButton_stop_clicked()
{
    agent->stop();
    ui->pushButton_scan->setEnabled(true);
}

void AddDevice::on_listWidget_itemDoubleClicked(QListWidgetItem *item)
{
    const QString text = item->text();
    device_name = text.left(text.indexOf(QLatin1Char('\n')));
    device_address = item->data(address_role).toString();
    accept();
}

void AddDevice::scanFinished()
{
    qCDebug(lcLink) << "scan done," << ui->listWidget->count() << "tools listed";
    ui->pushButton_scan->setEnabled(true);
    ui->pushButton_stop->setEnabled(false);
}

void AddDevice::scanError(QBluetoothDeviceDiscoveryAgent::Error error)
{
    qCDebug(lcLink) << "scan error" << error << agent->errorString();
    QString text;
    switch (error) {
    case QBluetoothDeviceDiscoveryAgent::PoweredOffError:
        text = tr("Bluetooth is switched off. Switch it on, then search again.");
        break;
    case QBluetoothDeviceDiscoveryAgent::InputOutputError:
    case QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError:
        text = tr("No Bluetooth adapter or Bluetooth service was found. Check that Bluetooth is "
                  "available and running, then search again.");
        break;
    default:
        text = tr("The search failed (%1). Search again.").arg(agent->errorString());
        break;
    }
    ui->label_problem->setText(text);
    ui->label_problem->show();
    // The agent is not scanning any more: the dialog is back at Idle.
    if (agent->isActive())
        agent->stop();
    ui->pushButton_scan->setEnabled(true);
    ui->pushButton_stop->setEnabled(false);
    ui->pushButton_scan->setFocus();
}
