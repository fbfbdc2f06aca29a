#pragma once

#include "link/blethread.h"
#include "sheet/mythread.h"
#include "ui/devicecolumns.h"

#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QTranslator>
#include <QWidget>

#include <memory>

class QComboBox;
class QSystemTrayIcon;
class QTextToSpeech;
class QFullScreen;
class MyThread;
class QuellixReceiverProbe;
struct DeviceRow;
struct StoredRow;
namespace sheet {
class Application;
class Workbook;
}
namespace Ui {
class QuellixReceiver;
}

enum RunState { Running = 0, Paused = 1, Idle = 2 };

// The program's one main window: device table, command buttons, tray icon, the two
// shared message boxes. Its slots are implemented beside the subsystem they belong to
// (app/, link/binding.cpp, sheet/, acquisition/).
class QuellixReceiver final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(QuellixReceiver)
    friend class QuellixReceiverProbe; // tests

public:
    explicit QuellixReceiver(QWidget *parent = nullptr);
    ~QuellixReceiver() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void on_action_quit_triggered();
    void on_action_simplified_chinese_triggered();
    void on_action_english_triggered();
    void on_pushButton_add_clicked();
    void on_action_about_triggered();
    void sheet_changed(QString text);
    void click_bind();
    void on_pushButton_delete_clicked();
    void on_pushButton_reload_clicked();
    void on_tableWidget_cellClicked(int row, int column);
    void on_tableWidget_cellChanged(int row, int column);
    void on_pushButton_start_clicked();
    void on_pushButton_pause_clicked();
    void on_pushButton_stop_clicked();
    void get_excel_sheets(QStringList list, int row);
    void receive_data(QByteArray value);
    void connect_state(ConnectState state);
    void bring_back(); // a second launch asked for this window

private:
    // --- frame and languages (app/)
    void tray_activated(int reason);
    void apply_language_texts();
    void retranslate_form();

    // --- device table (acquisition/devicetable.cpp)
    QComboBox *make_direction_selector();
    void apply_column_modes();
    void attach_row(DeviceRow *row);
    int row_of_worker(QObject *worker) const;
    int row_of_bind_button(QWidget *button) const;
    void save_table();
    void restore_table();
    void direction_changed(QComboBox *selector);
    void discard_row(DeviceRow *record);

    // --- binding (link/binding.cpp)
    void bind_time_out(void *st);

    // --- workbooks and waiting (sheet/)
    void show_waiting(void *st);
    void take_waiting_down();
    void load_end(QString error);
    void start_loader();

    // --- runs and readings (acquisition/runcontrol.cpp, acquisition/readingintake.cpp)
    void update_run_controls();
    void close_excel(bool release_links);

    Ui::QuellixReceiver *ui;
    QTranslator translator;
    QTranslator qt_translator; // Qt's own texts: file dialog, standard buttons
    QSystemTrayIcon *tray_icon = nullptr;
    QMenu language_menu;
    QMessageBox prompt_box;
    QMessageBox *confirm_box = nullptr;
    bool table_ready = false;
    bool quit_requested = false;
    bool chinese_active = false;
    QList<DeviceRow *> rows;
    sheet::Application *excel_app = nullptr; // owned; the run's spreadsheet engine
    RunState run_state = Idle;
    QFullScreen *waiting = nullptr;
    std::unique_ptr<MyThread> loader;
    QTextToSpeech *speech = nullptr; // owned; null when no speech engine is usable
    QMenu *tray_menu = nullptr;

    // Members that the subsystems add for their own bookkeeping go below, each under
    // the name of its file.

    // --- acquisition/runcontrol.cpp, acquisition/readingintake.cpp
    // Run notices (failed writes, workbooks held by another program, workbooks that
    // would not open) are shown one after the other in a box that never runs a nested
    // event loop, so readings keep flowing while the operator reads them.
    void queue_run_notice(const QString &text);
    QString moved_sheet_notice(int r, int i) const; // empty when sheet i is in place
    void show_next_run_notice();
    void warn_if_held_elsewhere(int r, sheet::Workbook *workbook);
    void set_write_failed(int r, bool failed, const QString &reading, const QString &reason);
    QMessageBox *run_notice = nullptr;
    QStringList pending_run_notices;
    QList<sheet::Workbook *> held_elsewhere_told; // workbooks already reported in this run

    // --- acquisition/devicetable.cpp, link/binding.cpp, sheet/workbookloading.cpp
    // Builds the cells of row r in column order; selectors get their items and index
    // before they are placed, so their signals find no row yet.
    void create_row_cells(int r, DeviceRow *record, const StoredRow &content,
                          const QString &position, int direction);
    QList<LoadJob> load_jobs;   // loads asked for while the loader was still busy
    bool loader_busy = false;   // from start until its load_end has been handled
    void start_pending_loads();

    // --- app/quellixreceiver.cpp, app/language.cpp
    void choose_start_language();
    void tell_config_unwritable(const QString &path);
    void tell_config_unwritable_later(const QString &path, int delay_ms);
    class SingleInstance *single_instance = nullptr; // hand-off from a second launch
    bool quit_asking = false; // the Quit question is open
};
