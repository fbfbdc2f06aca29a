#include "ui/plantdialog.h"

#include "plant/plantlink.h"
#include "ui_plantdialog.h"

#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {
QString state_text(const plant::LinkStatus &s, bool enabled)
{
    if (!enabled)
        return PlantDialog::tr("Off (no host set)");
    QString state;
    switch (s.state) {
    case plant::LinkStatus::State::Off: state = PlantDialog::tr("Off"); break;
    case plant::LinkStatus::State::Connecting: state = PlantDialog::tr("Connecting"); break;
    case plant::LinkStatus::State::Online: state = PlantDialog::tr("Online"); break;
    case plant::LinkStatus::State::Offline: state = PlantDialog::tr("Offline"); break;
    }
    QString text = PlantDialog::tr("%1; delivered up to reading %2, %3 waiting")
                       .arg(state).arg(s.delivered_seq).arg(s.backlog);
    if (!s.last_delivery_utc.isEmpty())
        text += QLatin1Char('\n') + PlantDialog::tr("Last delivery: %1 UTC").arg(s.last_delivery_utc);
    if (s.error != plant::LinkError::None)
        text += QLatin1Char('\n') + PlantDialog::tr("Last error: %1").arg(plant::describe(s.error, s.last_error));
    return text;
}
} // namespace

PlantDialog::PlantDialog(plant::PlantLink *link, const QString &station_id, const QString &journal_path,
                         QWidget *parent)
    : QDialog(parent), ui(new Ui::PlantDialog), link_(link), journal_path_(journal_path)
{
    ui->setupUi(this);
    ui->comboBox_db_sslmode->addItems({QStringLiteral("verify-full"), QStringLiteral("verify-ca"),
                                       QStringLiteral("require"), QStringLiteral("prefer"),
                                       QStringLiteral("disable")});
    ui->comboBox_db_sslmode->setToolTip(tr("verify-full checks the server's certificate and name: keep it for a server on the network."));
    ui->label_station_id->setText(station_id.isEmpty() ? tr("(made with the station's journal)") : station_id);
    const plant::PlantSettings s = plant::read_plant_settings();
    ui->lineEdit_db_host->setText(s.database.host);
    ui->spinBox_db_port->setValue(s.database.port);
    ui->lineEdit_db_name->setText(s.database.database);
    ui->lineEdit_db_user->setText(s.database.user);
    ui->lineEdit_db_password_file->setText(s.database.password_file);
    ui->comboBox_db_sslmode->setCurrentText(s.database.sslmode);
    ui->lineEdit_db_ca_file->setText(s.database.ca_file);
    ui->lineEdit_mqtt_host->setText(s.broker.host);
    ui->spinBox_mqtt_port->setValue(s.broker.port);
    ui->checkBox_mqtt_tls->setChecked(s.broker.tls);
    ui->lineEdit_mqtt_ca_file->setText(s.broker.ca_file);
    ui->lineEdit_mqtt_user->setText(s.broker.user);
    ui->lineEdit_mqtt_password_file->setText(s.broker.password_file);
    ui->lineEdit_mqtt_prefix->setText(s.broker.topic_prefix);
    ui->lineEdit_station_name->setText(s.station_name);
    ui->spinBox_warn_mb->setValue(s.warn_backlog_mb);
    ui->spinBox_warn_hours->setValue(s.warn_backlog_hours);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &PlantDialog::save);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(link_, &plant::PlantLink::status_changed, this, &PlantDialog::show_state);
    auto *timer = new QTimer(this); // the backlog's age grows without a status change
    connect(timer, &QTimer::timeout, this, &PlantDialog::show_state);
    timer->start(2000);
    show_state();
}

PlantDialog::~PlantDialog() { delete ui; }

plant::PlantSettings PlantDialog::settings() const
{
    plant::PlantSettings s;
    s.database.host = ui->lineEdit_db_host->text().trimmed();
    s.database.port = ui->spinBox_db_port->value();
    s.database.database = ui->lineEdit_db_name->text().trimmed();
    s.database.user = ui->lineEdit_db_user->text().trimmed();
    s.database.password_file = ui->lineEdit_db_password_file->text().trimmed();
    s.database.sslmode = ui->comboBox_db_sslmode->currentText();
    s.database.ca_file = ui->lineEdit_db_ca_file->text().trimmed();
    s.broker.host = ui->lineEdit_mqtt_host->text().trimmed();
    s.broker.port = ui->spinBox_mqtt_port->value();
    s.broker.tls = ui->checkBox_mqtt_tls->isChecked();
    s.broker.ca_file = ui->lineEdit_mqtt_ca_file->text().trimmed();
    s.broker.user = ui->lineEdit_mqtt_user->text().trimmed();
    s.broker.password_file = ui->lineEdit_mqtt_password_file->text().trimmed();
    s.broker.topic_prefix = ui->lineEdit_mqtt_prefix->text().trimmed();
    s.station_name = ui->lineEdit_station_name->text().trimmed();
    s.warn_backlog_mb = ui->spinBox_warn_mb->value();
    s.warn_backlog_hours = ui->spinBox_warn_hours->value();
    return s;
}

void PlantDialog::show_state()
{
    const plant::PlantSettings s = plant::read_plant_settings();
    ui->label_db_state->setText(state_text(link_->database_status(), s.database.enabled()));
    ui->label_mqtt_state->setText(state_text(link_->feed_status(), s.broker.enabled()));
    const int64_t backlog = std::max(link_->database_status().backlog, link_->feed_status().backlog);
    QString text = tr("%1 readings not yet delivered").arg(backlog);
    if (link_->backlog_warning())
        text += QLatin1Char('\n') + tr("Warning: readings have waited long or the journal is large: please check the plant connection.");
    ui->label_backlog->setText(text);
}

void PlantDialog::on_pushButton_test_clicked()
{
    const plant::PlantSettings s = settings();
    if (!s.database.enabled() && !s.broker.enabled()) {
        ui->label_test_result->setText(tr("Nothing to test: give the database's or the broker's host."));
        return;
    }
    ui->pushButton_test->setEnabled(false);
    ui->label_test_result->setText(tr("Testing..."));
    // Connecting may take seconds (a time-out): never on the window thread.
    auto result = std::make_shared<QStringList>();
    QThread *worker = QThread::create([s, result] {
        if (s.database.enabled()) {
            const QString e = plant::PlantLink::test_database(s.database);
            *result << (e.isEmpty() ? tr("Database: connected.") : tr("Database: %1").arg(e));
        }
        if (s.broker.enabled()) {
            const QString e = plant::PlantLink::test_broker(s.broker);
            *result << (e.isEmpty() ? tr("Broker: connected.") : tr("Broker: %1").arg(e));
        }
    });
    connect(worker, &QThread::finished, this, [this, result] {
        ui->label_test_result->setText(result->join(QLatin1Char('\n')));
        ui->pushButton_test->setEnabled(true);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void PlantDialog::save()
{
    const plant::PlantSettings s = settings();
    plant::write_plant_settings(s);
    link_->start(s, journal_path_);
    accept();
}

// The main window's entry to the dialog.
#include "plant/journalreader.h"
#include "ui/quellixreceiver.h"

void QuellixReceiver::on_action_plant_triggered()
{
    plant::JournalReader journal;
    const QString id = journal.open(station.journal_path(), nullptr) ? journal.station_id() : QString();
    PlantDialog dialog(&station.plant, id, station.journal_path(), this);
    dialog.exec();
}
