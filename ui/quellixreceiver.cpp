#include "ui/quellixreceiver.h"

#include "base/config.h"
#include "base/locations.h"
#include "base/singleinstance.h"
#include "base/speechout.h"
#include "ui/qfullscreen.h"
#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextToSpeech>
#include <QTimer>

QuellixReceiver::QuellixReceiver(QWidget *parent)
    : QWidget(parent),
      ui(new Ui::QuellixReceiver),
      prompt_box(QMessageBox::Information, QString(), QString(), QMessageBox::NoButton, nullptr),
      speech(create_speech(QLocale()))
{
    ui->setupUi(this);
    build_floor_view();
    // Closed, the window only hides into the tray; only a confirmed Quit ends the program.
    // Qt would otherwise end it as soon as any box or dialog closes while it is hidden,
    // a run's notices included.
    QApplication::setQuitOnLastWindowClosed(false);

    tray_menu = new QMenu(this);
    tray_menu->addMenu(&language_menu);
    tray_menu->addAction(ui->action_about);
    tray_menu->addAction(ui->action_quit);

    tray_icon = new QSystemTrayIcon(this);
    tray_icon->setContextMenu(tray_menu);
    tray_icon->setIcon(QIcon(QStringLiteral(":/QLX.ico")));
    tray_icon->setVisible(true);
    connect(tray_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { tray_activated(int(reason)); });

    language_menu.addAction(ui->action_simplified_chinese);
    language_menu.addAction(ui->action_english);

    build_engine_menu();
    auto *option_menu = new QMenu(this);
    option_menu->addMenu(&language_menu);
    option_menu->addMenu(&engine_menu);
    ui->action_auto_reconnect->setChecked(
        read_config(config_path(), QStringLiteral("/MAIN/auto_reconnect"), true).toBool());
    option_menu->addAction(ui->action_auto_reconnect);
    option_menu->addAction(rebind_action);
    setup_quality(option_menu);
    option_menu->addAction(ui->action_plant);
    option_menu->addAction(ui->action_about);
    option_menu->addAction(ui->action_quit);
    ui->pushButton_system_option->setMenu(option_menu);

    ui->tableWidget->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section{background-color:rgb(40,143,218);color:white;};"));

    connect(&loads.loader(), &MyThread::excel_sheets, this, &QuellixReceiver::get_excel_sheets);
    connect(&loads.loader(), &MyThread::load_end, this, &QuellixReceiver::load_end);
    connect(&loads.loader(), &MyThread::sheets_unreadable, this, &QuellixReceiver::sheets_unreadable);
    connect(&binding, &Binding::link_changed, this, &QuellixReceiver::show_link);
    connect(&intake, &ReadingIntake::say, this, [this](const QString &text) { speak(speech, text); });
    connect(&intake, &ReadingIntake::reading_shown, this, &QuellixReceiver::show_reading);
    connect(&station.journal, &ReadingJournal::taking, this, &QuellixReceiver::begin_reading_change);
    connect(&station.journal, &ReadingJournal::taken, this, &QuellixReceiver::end_reading_change);
    connect_run_reports();
    placement_timer.setSingleShot(true);
    placement_timer.setInterval(200);
    connect(&placement_timer, &QTimer::timeout, this, &QuellixReceiver::hand_placement);
    // A small mark of each row's last reading: on its way to the plant's database, or there.
    connect(&station.plant_sink, &PlantSink::row_waiting, this, [this](int r) {
        if (QTableWidgetItem *shown = ui->tableWidget->item(r, ReadingColumn))
            shown->setData(tableview::PlantRole, tr("plant: waiting"));
    });
    connect(&station.plant_sink, &PlantSink::row_delivered, this, [this](int r) {
        if (QTableWidgetItem *shown = ui->tableWidget->item(r, ReadingColumn))
            shown->setData(tableview::PlantRole, tr("plant: delivered"));
    });
    tableview::install(ui->tableWidget);

    confirm_box = new QMessageBox(this);
    confirm_box->addButton(QString(), QMessageBox::AcceptRole);
    confirm_box->addButton(QString(), QMessageBox::RejectRole);

    update_run_controls();

    ui->logoPic->setPixmap(QPixmap(program_file(QStringLiteral("com.png"))));

    // From here on a write that cannot reach the disk is told to the operator, once.
    set_config_write_failure_notifier(
        [this](const QString &path) { tell_config_unwritable(path); });

    choose_start_language();
    apply_language_texts();
    restore_table();
    tableview::restore_layout(this, ui->tableWidget);
    floor_rows_changed();
    // The tools bound when the program ended, in the background: a tool out of reach is
    // connected when it comes, as after a drop.
    binding.resume_all();

    // A second launch with the same config.ini finds this window, whatever its title.
    single_instance = new SingleInstance(this);
    single_instance->listen(config_path());
    connect(single_instance, &SingleInstance::activation_requested, this,
            &QuellixReceiver::bring_back);
    // A scanner's first code goes into the part field without a click.
    part_edit->setFocus();
}

QuellixReceiver::~QuellixReceiver()
{
    set_config_write_failure_notifier(nullptr);
    // A top-level window of its own (no parent): it ends at a take-down or here.
    take_waiting_down();
    // The rows, the run and the loader end after this body, the form before them: nothing
    // they still report may reach the window.
    for (DeviceRow *row : rows.list())
        row->worker.disconnect(this);
    binding.disconnect(this);
    run.disconnect(this);
    intake.disconnect(this);
    loads.loader().disconnect(this);
    destroy_speech(speech);
    delete ui;
}

void QuellixReceiver::tell_config_unwritable(const QString &path)
{
    // Shown from the event loop: the failed write may sit inside a reading's intake.
    tell_config_unwritable_later(path, 0);
}

void QuellixReceiver::tell_config_unwritable_later(const QString &path, int delay_ms)
{
    QTimer::singleShot(delay_ms, this, [this, path] {
        if (prompt_box.isVisible()) { // another message is being read; come back after it
            tell_config_unwritable_later(path, 250);
            return;
        }
        prompt_box.setText(tr("The settings cannot be saved. Check that this file can be "
                              "written:")
                           + QLatin1Char('\n') + path);
        prompt_box.exec();
    });
}

void QuellixReceiver::on_action_quit_triggered()
{
    quit_requested = true;
    close();
}

void QuellixReceiver::closeEvent(QCloseEvent *event)
{
    tableview::save_layout(this, ui->tableWidget);
    if (!quit_requested) {
        // Without a tray a hidden window could only come back through a second launch.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            hide();
        } else {
            showMinimized();
            tell_no_tray_once();
        }
        event->ignore();
        return;
    }
    quit_requested = false;
    if (quit_asking) { // Quit chosen again while its question is still open
        event->ignore();
        return;
    }
    quit_asking = true;
    if (run.closing()) {
        prompt_box.setText(tr("The run is still being stopped. Quit again once it has."));
        prompt_box.exec();
        event->ignore();
    } else if (run_state() == Idle) {
        confirm_box->setText(tr("Do you want to quit?"));
        if (confirm_box->exec() == 0) {
            binding.set_ending(); // the links released now are bound again at the next start
            close_excel(true);
            // Now the closing window is the last one, and the event loop ends with it.
            QApplication::setQuitOnLastWindowClosed(true);
            event->accept();
        } else {
            event->ignore();
        }
    } else {
        prompt_box.setText(tr("Please stop before closing."));
        prompt_box.exec();
        event->ignore();
    }
    quit_asking = false;
}

void QuellixReceiver::bring_back()
{
    // Hidden in the tray it is only shown; otherwise restored as it was, activated, raised.
    if (isHidden()) {
        show();
        return;
    }
    const Qt::WindowStates before = windowState();
    setWindowState(Qt::WindowMinimized);
    setWindowState(before.testFlag(Qt::WindowMaximized) ? Qt::WindowMaximized | Qt::WindowActive
                                                        : Qt::WindowActive);
    activateWindow();
    raise();
}

void QuellixReceiver::tray_activated(int reason)
{
    const bool was_hidden = isHidden();
    showNormal();
    activateWindow();
    if (reason == QSystemTrayIcon::Context && was_hidden) {
        QMenu *menu = tray_menu;
        QTimer::singleShot(100, menu, [menu] { menu->show(); });
    }
}
