#pragma once

#include "acquisition/station.h"
#include "base/config.h"
#include "link/blethread.h"
#include "ui/devicecolumns.h"

#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class StationView;
class QTextToSpeech;
class QFullScreen;
class QuellixReceiverProbe;
namespace Ui {
class QuellixReceiver;
}

// The program's one main window: device table, command buttons, tray icon, the two
// shared message boxes. Its slots hand over to the widget-free classes that own the
// logic (the rows, binding, the run, the intake, the loads) and show what they report.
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
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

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
    void sheets_unreadable(int row, QString reason);
    void connect_state(ConnectState state);
    void link_lost();
    void service_missing();
    void battery_level(int percent);
    void on_action_auto_reconnect_triggered(bool checked);
    void on_action_plant_triggered();
    void bring_back(); // a second launch asked for this window

private:
    RunState run_state() const { return run.state(); }

    // --- frame and languages (quellixreceiver.cpp, language.cpp)
    void tray_activated(int reason);
    void apply_language_texts();
    void retranslate_form();
    void choose_start_language();
    void tell_config_unwritable(const QString &path);
    void tell_config_unwritable_later(const QString &path, int delay_ms);

    // --- device table (devicetable.cpp)
    QComboBox *make_direction_selector();
    void apply_column_modes();
    void attach_row(int r);
    int row_of_worker(QObject *worker) const;
    int row_of_bind_button(QWidget *button) const;
    void save_table();
    void restore_table();
    void direction_changed(QComboBox *selector);
    // Builds the cells of row r in column order; selectors get their items and index
    // before they are placed, so their signals find no row yet.
    void create_row_cells(int r, const QString &position, int direction);
    int row_of_cell_widget(int column, const QObject *widget) const;

    // --- binding (binding.cpp)
    void bind_time_out(void *st);
    void show_link(int r);
    void show_link_state(int r);
    void tell_lost_links();
    QString link_name(int r) const; // "item 1 (name)" in the link's notices
    QStringList lost_links; // dropped links not told yet; told together

    // --- workbooks and waiting (workbookloading.cpp)
    void show_waiting(void *st);
    void take_waiting_down();
    void load_end(QString error);
    void start_pending_loads();
    void show_sheets(int r);
    QString awaited_path(int r) const; // the workbook a load answering for row r has read
    QStringList load_refusals;          // workbooks a load could not read, told at its end

    // --- runs and readings (runcontrol.cpp, readingintake.cpp)
    void update_run_controls();
    void close_excel(bool release_links);
    void connect_run_reports();
    void show_reading(int r, const QString &text, LengthUnit unit);
    void mark_reading(int r, bool failed, const QString &reason);
    void show_reading_status(int r, int status, const QString &why); // a tableview::ReadingStatus
    // A report of the run on a reading of row r: whether it concerns the reading shown.
    bool shows_reading(int r, const QString &workbook, const QString &sheet, const QString &cell,
                       bool or_unwritten) const;
    void show_next_cell(int r);
    // Everything a reading changes in its row is told to the view as one change.
    void begin_reading_change(int r);
    void end_reading_change();
    // Asked when a run's first cells already hold values.
    AcquisitionRun::FilledChoice ask_about_filled(const QList<AcquisitionRun::FilledStart> &filled);
    // Start's checks and questions after the confirmation.
    bool refuse_overlaps(const QList<AcquisitionRun::Overlap> &overlaps);
    void begin_run();
    void run_started();
    // Tells the run where the spreadsheet's windows go: beside this window, not over it.
    void hand_placement();
    void run_refused();
    bool answer_held_workbooks();
    bool starting = false; // until the start is complete: held workbooks are asked about, not told
    // Run notices are shown one after the other in a box that never runs a nested event
    // loop, so readings keep flowing while the operator reads them.
    void queue_run_notice(const QString &text);
    void show_next_run_notice();

    // --- what rows measure (quality.cpp)
    void setup_quality(QMenu *option_menu);
    void edit_quality(int r);
    void show_verdict(int r, const JudgedReading &judged);
    // Names the gauges due soon and asks about each overdue one; false: no start.
    bool check_calibration_at_start();
    void export_readings();

    // --- the floor: station view, part and operator, skips, keys (floorview.cpp)
    void build_floor_view();
    void floor_texts();
    void floor_rows_changed(); // rows, ticks or the run state changed: which tiles to show
    void update_run_line();
    void part_entered();
    void operator_entered();
    void next_part();
    void skip_row(int r);
    void tell_floor(const QString &text, bool warn); // the line under the part field
    void table_menu(const QPoint &at);
    void ask_part_column(int r);
    void tell_no_tray_once();
    void on_action_rebind_triggered(bool checked);
    QTabWidget *views = nullptr;
    StationView *station_view = nullptr;
    QLineEdit *part_edit = nullptr;
    QLineEdit *operator_edit = nullptr;
    QPushButton *next_part_button = nullptr;
    QLabel *floor_notice = nullptr;
    QAction *rebind_action = nullptr;
    QAction *export_action = nullptr;
    bool no_tray_told = false;

    // --- spreadsheet engine (enginechoice.cpp)
    void build_engine_menu();
    void choose_engine(const QString &engine);
    void show_engine(const QString &engine);
    QString workbook_filter() const;

    Ui::QuellixReceiver *ui;
    QTranslator translator;
    QTranslator qt_translator; // Qt's own texts: file dialog, standard buttons
    QSystemTrayIcon *tray_icon = nullptr;
    QMenu language_menu;
    QMenu engine_menu;
    QAction *engine_builtin = nullptr;
    QAction *engine_calc = nullptr;
    QMessageBox prompt_box;
    QMessageBox *confirm_box = nullptr;
    // Clear while the window changes cells itself: the cells' signals then store nothing.
    bool table_ready = false;
    bool quit_requested = false;
    bool quit_asking = false; // the Quit question is open
    bool chinese_active = false;
    // What the window shows and hands the operator's actions to; its parts by their names.
    Station station{data_folder()};
    DeviceRows &rows = station.rows;
    Binding &binding = station.binding;
    AcquisitionRun &run = station.run;
    ReadingIntake &intake = station.intake;
    LoadQueue &loads = station.loads;
    std::shared_ptr<void> reading_change; // open while the sinks take a reading
    QFullScreen *waiting = nullptr;
    QTextToSpeech *speech = nullptr; // owned; null when no speech engine is usable
    QMenu *tray_menu = nullptr;
    QMessageBox *run_notice = nullptr;
    QStringList pending_run_notices;
    class SingleInstance *single_instance = nullptr; // hand-off from a second launch
    QTimer placement_timer; // one hand-over after a move or resize settles
    bool spreadsheet_beside = false; // else behind this window, which is raised over it
};
