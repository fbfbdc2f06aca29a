// The main window's frame: start-up language, language switches, close and Quit,
// the hand-off message, the tray handler, About and the unwritable-settings notice.

#include "acquisition/devicerow.h"
#include "ui/about.h"
#include "base/config.h"
#include "base/locations.h"
#include "base/singleinstance.h"
#include "ui/quellixreceiver.h"
#include "base/resources_init.h"
#include "base/speechout.h"
#include "sheet/engines.h"
#include "tests/support/boxdriver.h"
#include "ui_quellixreceiver.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include <algorithm>
#include <memory>

class QuellixReceiverProbe
{
public:
    static Ui::QuellixReceiver *ui(QuellixReceiver &w) { return w.ui; }
    static bool chinese(QuellixReceiver &w) { return w.chinese_active; }
    static void set_state(QuellixReceiver &w, RunState s) { w.run.set_state_for_tests(s); }
    static bool quit_requested(QuellixReceiver &w) { return w.quit_requested; }
    static void set_quit_requested(QuellixReceiver &w, bool on) { w.quit_requested = on; }
    static const QList<DeviceRow *> &rows(QuellixReceiver &w) { return w.rows.list(); }
    static QMenu *tray_menu(QuellixReceiver &w) { return w.tray_menu; }
    static QMenu &language_menu(QuellixReceiver &w) { return w.language_menu; }
    static QMenu &engine_menu(QuellixReceiver &w) { return w.engine_menu; }
    static QString engine(QuellixReceiver &w) { return w.run.engine(); }
    static QString workbook_filter(QuellixReceiver &w) { return w.workbook_filter(); }
    static void update_run_controls(QuellixReceiver &w) { w.update_run_controls(); }
    static QSystemTrayIcon *tray(QuellixReceiver &w) { return w.tray_icon; }
    static QMessageBox *confirm_box(QuellixReceiver &w) { return w.confirm_box; }
    static QMessageBox &prompt_box(QuellixReceiver &w) { return w.prompt_box; }
    static void tray_activated(QuellixReceiver &w, int reason) { w.tray_activated(reason); }
    static void request_activation(QuellixReceiver &w)
    {
        emit w.single_instance->activation_requested();
    }
    static void switch_to(QuellixReceiver &w, const QString &code)
    {
        if (code == QLatin1String("zh"))
            w.on_action_simplified_chinese_triggered();
        else
            w.on_action_english_triggered();
    }
    static void about(QuellixReceiver &w) { w.on_action_about_triggered(); }
};
using Probe = QuellixReceiverProbe;

namespace {

const QString title_en = QStringLiteral("Quellix Receiver test");
const QString title_ch = QStringLiteral("量具接收器 测试");

// The Chinese catalogue is installed exactly when this reads Chinese.
bool catalogue_installed()
{
    return QCoreApplication::translate("QuellixReceiver", "Start") == QStringLiteral("开始");
}

QString stored_language()
{
    return read_config(config_path(), QStringLiteral("/MAIN/language"), QString()).toString();
}

} // namespace

class TestShellWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void first_start_without_config_data();
    void first_start_without_config();
    void start_up_language_data();
    void start_up_language();
    void language_switch_data();
    void language_switch();
    void tray_and_menus();
    void window_layout_is_remembered();
    void remembered_window_fits_a_smaller_screen();
    void spreadsheet_engine_choice();
    void close_and_quit_data();
    void close_and_quit();
    void quit_action_closes_the_window();
    void boxes_closed_while_hidden_keep_it_running();
    void hand_off_message_data();
    void hand_off_message();
    void tray_activation_data();
    void tray_activation();
    void about_box_data();
    void about_box();
    void help_link_tells_why_nothing_opens_data();
    void help_link_tells_why_nothing_opens();
    void unwritable_settings_told_once();

private:
    std::unique_ptr<QuellixReceiver> build(const QString &language);

    std::unique_ptr<QTemporaryDir> dir;
    QStringList spoken;
};

// Texts of the "System Option" menu and its submenus not in the interface language (the
// language names themselves excepted, each written in its own).
static QStringList menu_texts_in_other_language(QuellixReceiver &w, bool chinese)
{
    QStringList wrong;
    Ui::QuellixReceiver *ui = Probe::ui(w);
    QList<QMenu *> menus{ui->pushButton_system_option->menu()};
    while (!menus.isEmpty()) {
        const QMenu *menu = menus.takeFirst();
        for (QAction *action : menu->actions()) {
            if (action->menu())
                menus << action->menu();
            if (action->isSeparator() || action == ui->action_english || action == ui->action_simplified_chinese)
                continue;
            const QString text = action->text();
            const bool has_chinese = std::any_of(text.begin(), text.end(), [](QChar c) {
                return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff;
            });
            if (has_chinese != chinese)
                wrong << text;
        }
    }
    return wrong;
}

void TestShellWindow::initTestCase()
{
    init_resources();
}

void TestShellWindow::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    set_config_directory_for_tests(dir->path());
    write_config(config_path(), QStringLiteral("MAIN/appname_en"), title_en);
    write_config(config_path(), QStringLiteral("MAIN/appname_ch"), title_ch);
    write_config(config_path(), QStringLiteral("/MAIN/cur_version"), QStringLiteral("V1.0.1"));
    write_config(config_path(), QStringLiteral("MAIN/copyright_en"), QStringLiteral("(C) Quellix"));
    write_config(config_path(), QStringLiteral("MAIN/copyright_ch"), QStringLiteral("版权 Quellix"));
}

void TestShellWindow::cleanup()
{
    QLocale::setDefault(QLocale::c());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

std::unique_ptr<QuellixReceiver> TestShellWindow::build(const QString &language)
{
    write_config(config_path(), QStringLiteral("/MAIN/language"), language);
    auto w = std::make_unique<QuellixReceiver>();
    QCoreApplication::processEvents(); // language change events of the start-up choice
    return w;
}

void TestShellWindow::first_start_without_config_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QByteArray>("file_after");
    QTest::newRow("chinese system") << "zh_CN" << QByteArray("[MAIN]\nlanguage=zh\n");
    QTest::newRow("other system") << "de_DE" << QByteArray("[MAIN]\nlanguage=en\n");
}

void TestShellWindow::first_start_without_config()
{
    QFETCH(QString, system);
    QFETCH(QByteArray, file_after);
    QVERIFY(QFile::remove(config_path()));
    QLocale::setDefault(QLocale(system));

    QuellixReceiver w;

    QVERIFY(w.windowTitle().isEmpty());
    QVERIFY(Probe::rows(w).isEmpty());
    QFile file(config_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), file_after);
}

void TestShellWindow::start_up_language_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("chosen");

    const QStringList systems{"zh_CN", "zh_TW", "en_US", "de_DE"};
    for (const QString stored : {"zh", "en", "fr", ""}) {
        for (const QString &system : systems) {
            QString chosen = stored;
            if (stored != QLatin1String("zh") && stored != QLatin1String("en"))
                chosen = system.startsWith(QLatin1String("zh")) ? "zh" : "en";
            QTest::addRow("stored '%s', system %s", qPrintable(stored), qPrintable(system))
                << stored << system << chosen;
        }
    }
}

void TestShellWindow::start_up_language()
{
    QFETCH(QString, stored);
    QFETCH(QString, system);
    QFETCH(QString, chosen);
    QLocale::setDefault(QLocale(system));

    auto w = build(stored);

    const bool chinese = chosen == QLatin1String("zh");
    QCOMPARE(stored_language(), chosen);
    QCOMPARE(Probe::chinese(*w), chinese);
    QCOMPARE(catalogue_installed(), chinese);
    QCOMPARE(w->windowTitle(), chinese ? title_ch : title_en);
    QCOMPARE(current_speech_locale().language(), chinese ? QLocale::Chinese : QLocale::English);
    QCOMPARE(Probe::ui(*w)->pushButton_add->text(),
             chinese ? QStringLiteral("添加蓝牙量具") : QStringLiteral("Add bluetooth ruler"));
    QCOMPARE(Probe::confirm_box(*w)->windowTitle(),
             chinese ? QStringLiteral("提示信息") : QStringLiteral("Prompt information"));
    QCOMPARE(Probe::tray(*w)->toolTip(), QStringLiteral("Quellix Receiver (QLX)"));
    QCOMPARE(menu_texts_in_other_language(*w, chinese), QStringList());
}

void TestShellWindow::language_switch_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<RunState>("state");
    QTest::addColumn<QString>("start_text");

    QTest::newRow("en to zh, idle") << "en" << "zh" << Idle << "开始";
    QTest::newRow("zh to en, idle") << "zh" << "en" << Idle << "Start";
    QTest::newRow("en to en keeps English") << "en" << "en" << Idle << "Start";
    QTest::newRow("zh to zh keeps Chinese") << "zh" << "zh" << Idle << "开始";
    QTest::newRow("en to zh, paused") << "en" << "zh" << Paused << "继续";
    QTest::newRow("zh to en, paused") << "zh" << "en" << Paused << "Continue";
    QTest::newRow("en to zh, running") << "en" << "zh" << Running << "开始";
}

void TestShellWindow::language_switch()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(RunState, state);
    QFETCH(QString, start_text);

    // Two tools in the table: the first bound and connected, the second not.
    QJsonArray table;
    for (int n = 1; n <= 2; ++n)
        table.append(QJsonObject{{"BluetoothName", QStringLiteral("Ruler %1").arg(n)},
                                 {"BluetoothTrueName", "Quellix M"},
                                 {"Mac", QStringLiteral("00:11:22:33:44:0%1").arg(n)},
                                 {"ExcelPath", "..."}});
    write_config(config_path(), QStringLiteral("/MAIN/table"),
                 QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact)));
    auto w = build(from);
    const QList<DeviceRow *> &rows = Probe::rows(*w);
    QCOMPARE(rows.size(), 2);
    rows[0]->connected = true;
    rows[0]->link_state = Connected;
    Probe::set_state(*w, state);
    write_config(config_path(), QStringLiteral("/MAIN/language"), QStringLiteral("fr"));
    const QString stored_table = read_config(config_path(), QStringLiteral("/MAIN/table"), QString()).toString();

    Probe::switch_to(*w, to);
    QCoreApplication::processEvents();

    const bool chinese = to == QLatin1String("zh");
    Ui::QuellixReceiver *ui = Probe::ui(*w);
    QCOMPARE(Probe::chinese(*w), chinese);
    QCOMPARE(catalogue_installed(), chinese);
    QCOMPARE(ui->action_simplified_chinese->isChecked(), chinese);
    QCOMPARE(ui->action_english->isChecked(), !chinese);
    QCOMPARE(w->windowTitle(), chinese ? title_ch : title_en);
    QCOMPARE(current_speech_locale(), QLocale(chinese ? QLocale::Chinese : QLocale::English,
                                              QLocale::AnyCountry));
    QCOMPARE(stored_language(), to);
    QCOMPARE(ui->pushButton_start->text(), start_text);
    QCOMPARE(ui->pushButton_delete->text(),
             chinese ? QStringLiteral("删除蓝牙量具") : QStringLiteral("Del bluetooth ruler"));
    QCOMPARE(ui->tableWidget->horizontalHeaderItem(4)->text(),
             chinese ? QStringLiteral("接收数据") : QStringLiteral("Reveive data"));
    QCOMPARE(Probe::language_menu(*w).title(), chinese ? QStringLiteral("语言") : QStringLiteral("Language"));
    QCOMPARE(menu_texts_in_other_language(*w, chinese), QStringList());
    QCOMPARE(Probe::confirm_box(*w)->buttons().at(0)->text(),
             chinese ? QStringLiteral("确定") : QStringLiteral("OK"));
    QCOMPARE(Probe::confirm_box(*w)->buttons().at(1)->text(),
             chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"));
    // Qt's own buttons (the information box's, the file dialog's) follow, with the same OK.
    QMessageBox standard;
    QCOMPARE(standard.addButton(QMessageBox::Ok)->text(),
             Probe::confirm_box(*w)->buttons().at(0)->text());
    if (from == to)
        return; // no catalogue change, so no language change event re-labels the rows
    const auto bind_text = [&](int r) {
        return qobject_cast<QPushButton *>(ui->tableWidget->cellWidget(r, BindColumn))->text();
    };
    QCOMPARE(bind_text(0), chinese ? QStringLiteral("解绑") : QStringLiteral("Unbind"));
    QCOMPARE(bind_text(1), chinese ? QStringLiteral("绑定") : QStringLiteral("Bind"));
    QCOMPARE(ui->tableWidget->item(0, StateColumn)->text(),
             chinese ? QStringLiteral("已连接") : QStringLiteral("Connected"));
    QCOMPARE(ui->tableWidget->item(1, StateColumn)->text(),
             chinese ? QStringLiteral("未连接") : QStringLiteral("Not connected"));
    // Direction names are re-labelled; the chosen direction and what is stored stay.
    auto *directions = qobject_cast<QComboBox *>(ui->tableWidget->cellWidget(0, DirectionColumn));
    QVERIFY(directions);
    QStringList names;
    for (int d = 0; d < directions->count(); ++d)
        names << directions->itemText(d);
    QCOMPARE(names, (chinese ? QStringList{"向上", "向下", "向左", "向右"}
                             : QStringList{"up", "down", "left", "right"}));
    QCOMPARE(directions->currentData().toInt(), directions->currentIndex());
    QCOMPARE(read_config(config_path(), QStringLiteral("/MAIN/table"), QString()).toString(), stored_table);
}

// No header is clipped at first; the size and widths the operator leaves come back with
// the next start. (That the first window shows every column needs a real screen: the
// offscreen one is 800 pixels wide.)
void TestShellWindow::window_layout_is_remembered()
{
    QSize size;
    {
        auto w = build(QStringLiteral("en"));
        QTableWidget *table = Probe::ui(*w)->tableWidget;
        QHeaderView *header = table->horizontalHeader();
        const QFontMetrics metrics(header->font());
        // A header may take two lines; each of its words stands whole.
        for (int c = 0; c < table->columnCount(); ++c) {
            const QString title = table->horizontalHeaderItem(c)->text();
            for (const QString &word : title.split(QLatin1Char(' ')))
                QVERIFY2(header->sectionSize(c) >= metrics.horizontalAdvance(word), qPrintable(title));
            QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c), qPrintable(title));
        }
        QVERIFY(header->height() >= 2 * metrics.lineSpacing());
        size = w->size() - QSize(37, 23); // within the screen, which a larger one would not be
        w->resize(size);
        header->resizeSection(NameColumn, 333); // the workbook column takes the rest
        w->close(); // hidden into the tray, layout stored
    }
    auto again = build(QStringLiteral("en"));
    QCOMPARE(again->size(), size);
    QCOMPARE(Probe::ui(*again)->tableWidget->horizontalHeader()->sectionSize(NameColumn), 333);
}

// A size stored on a larger screen (another monitor, a lower resolution now) would leave
// the command buttons at the right edge, Start among them, outside the screen.
void TestShellWindow::remembered_window_fits_a_smaller_screen()
{
    const QSize screen = QGuiApplication::primaryScreen()->availableSize();
    {
        auto w = build(QStringLiteral("en"));
        w->resize(screen + QSize(400, 200));
        w->close(); // hidden into the tray, layout stored
    }
    auto again = build(QStringLiteral("en"));
    QVERIFY2(again->frameGeometry().width() <= screen.width(), qPrintable(QString::number(again->width())));
    QVERIFY2(again->frameGeometry().height() <= screen.height(), qPrintable(QString::number(again->height())));
    QVERIFY(QRect(QPoint(0, 0), screen).contains(again->frameGeometry()));
}

void TestShellWindow::tray_and_menus()
{
    auto w = build(QStringLiteral("en"));
    QSystemTrayIcon *tray = Probe::tray(*w);
    QVERIFY(tray->isVisible());
    QCOMPARE(tray->contextMenu(), Probe::tray_menu(*w));
    const QImage icon(QStringLiteral(":/QLX.ico"));
    QCOMPARE(icon.size(), QSize(48, 48));
    QVERIFY(icon.hasAlphaChannel());
    QVERIFY(!tray->icon().isNull());

    QMenu *option = Probe::ui(*w)->pushButton_system_option->menu();
    QVERIFY(option);
    const QList<QAction *> expected{Probe::language_menu(*w).menuAction(),
                                    Probe::ui(*w)->action_about, Probe::ui(*w)->action_quit};
    QCOMPARE(Probe::tray_menu(*w)->actions(), expected);
    QAction *const reconnect = Probe::ui(*w)->action_auto_reconnect;
    QAction *const rebind = w->findChild<QAction *>(QStringLiteral("action_rebind"));
    QVERIFY(rebind && rebind->isCheckable() && rebind->isChecked());
    QAction *const export_readings = w->findChild<QAction *>("action_export_readings");
    QVERIFY(export_readings);
    QCOMPARE(option->actions(),
             (QList<QAction *>{Probe::language_menu(*w).menuAction(), Probe::engine_menu(*w).menuAction(),
                               reconnect, rebind, export_readings, Probe::ui(*w)->action_plant, Probe::ui(*w)->action_about,
                               Probe::ui(*w)->action_quit}));
    QCOMPARE(Probe::language_menu(*w).actions(),
             (QList<QAction *>{Probe::ui(*w)->action_simplified_chinese,
                               Probe::ui(*w)->action_english}));

    // Reconnection is on by default; the entry switches it in config.ini, and a new
    // window shows what is stored.
    QVERIFY(reconnect->isCheckable() && reconnect->isChecked());
    reconnect->trigger();
    QCOMPARE(read_config(config_path(), "/MAIN/auto_reconnect", true), QVariant(false));
    w.reset();
    w = build(QStringLiteral("en"));
    QVERIFY(!Probe::ui(*w)->action_auto_reconnect->isChecked());
    Probe::ui(*w)->action_auto_reconnect->trigger();
    QCOMPARE(read_config(config_path(), "/MAIN/auto_reconnect", false), QVariant(true));
}

// "System Option" -> "Spreadsheet": the built-in engine or LibreOffice Calc, Calc by default
// where it can be started, remembered in config.ini, fixed during a run; the file dialog
// offers what the chosen engine writes.
void TestShellWindow::spreadsheet_engine_choice()
{
    const QString key = QStringLiteral("/MAIN/engine");
    struct Step {
        const char *name;
        bool calc_here;
        QString stored;
        QString shown;
    };
    // In this order: the Calc engine cannot be taken back once registered.
    const QList<Step> steps{
        {"no Calc, nothing stored", false, "", "xlsx"},
        {"no Calc, Calc stored", false, "calc", "xlsx"},
        {"Calc, nothing stored", true, "", "calc"},
        {"Calc, built-in stored", true, "xlsx", "xlsx"},
        {"Calc, Calc stored", true, "calc", "calc"},
    };
    for (const Step &step : steps) {
        if (step.calc_here)
            sheet::register_engine(
                sheet::calc_engine(), [] { return sheet::create_application(sheet::xlsx_engine()); },
                {QStringLiteral("*.xlsx"), QStringLiteral("*.xlsm"), QStringLiteral("*.xls"), QStringLiteral("*.ods")});
        write_config(config_path(), key, step.stored);
        auto w = build(QStringLiteral("en"));
        auto *builtin = w->findChild<QAction *>(QStringLiteral("action_engine_builtin"));
        auto *calc = w->findChild<QAction *>(QStringLiteral("action_engine_calc"));
        QVERIFY2(builtin && calc, step.name);
        QCOMPARE(Probe::engine_menu(*w).actions(), (QList<QAction *>{builtin, calc}));
        QCOMPARE(builtin->text(), QStringLiteral("Built-in (fast, no window)"));
        QCOMPARE(calc->text(), QStringLiteral("LibreOffice Calc (live)"));
        QCOMPARE(calc->isEnabled(), step.calc_here);
        QCOMPARE(Probe::engine(*w), step.shown);
        QCOMPARE(builtin->isChecked(), step.shown == "xlsx");
        QCOMPARE(calc->isChecked(), step.shown == "calc");
        QCOMPARE(Probe::workbook_filter(*w), step.shown == "calc"
                                                 ? QStringLiteral("Spreadsheet Files (*.xlsx *.xlsm *.xls *.ods)")
                                                 : QStringLiteral("Excel Files (*.xlsx *.xlsm)"));
        // Shown, not stored: the choice comes back once its engine does.
        QCOMPARE(read_config(config_path(), key, QString()).toString(), step.stored);
    }

    auto w = build(QStringLiteral("en"));
    auto *builtin = w->findChild<QAction *>(QStringLiteral("action_engine_builtin"));
    builtin->trigger();
    QCOMPARE(Probe::engine(*w), QStringLiteral("xlsx"));
    QCOMPARE(read_config(config_path(), key, QString()).toString(), QStringLiteral("xlsx"));
    Probe::set_state(*w, Running);
    Probe::update_run_controls(*w);
    QVERIFY(!Probe::engine_menu(*w).isEnabled());
    Probe::set_state(*w, Idle);
    Probe::update_run_controls(*w);
    QVERIFY(Probe::engine_menu(*w).isEnabled());
}

void TestShellWindow::close_and_quit_data()
{
    QTest::addColumn<QString>("how");  // "button": a plain close; "quit": the Quit command
    QTest::addColumn<bool>("hidden");  // the window is in the tray when it happens
    QTest::addColumn<RunState>("state");
    QTest::addColumn<QString>("answer"); // empty: Escape
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("closed");

    const QStringList quit_question{"Do you want to quit?"};
    const QStringList refused{"Please stop before closing."};
    // Without a tray (offscreen) a plain close minimises, and says so the first time.
    const QStringList no_tray = QSystemTrayIcon::isSystemTrayAvailable()
        ? QStringList()
        : QStringList{"This desktop has no system tray: the window was minimised instead of hidden, "
                      "and the program goes on running. Quit ends it (System Option, Quit)."};
    for (const RunState state : {Idle, Running, Paused})
        QTest::addRow("close button, state %d", int(state))
            << "button" << false << state << QString() << no_tray << false;
    QTest::newRow("quit, idle, Ok") << "quit" << false << Idle << "OK" << quit_question << true;
    QTest::newRow("quit, idle, Cancel") << "quit" << false << Idle << "Cancel" << quit_question << false;
    QTest::newRow("quit, idle, Escape") << "quit" << false << Idle << QString() << quit_question << false;
    QTest::newRow("quit, running") << "quit" << false << Running << QString() << refused << false;
    QTest::newRow("quit, paused") << "quit" << false << Paused << QString() << refused << false;
    QTest::newRow("quit from the tray, hidden, Ok") << "quit" << true << Idle << "OK" << quit_question << true;
    QTest::newRow("quit from the tray, hidden, Cancel")
        << "quit" << true << Idle << "Cancel" << quit_question << false;
    QTest::newRow("quit from the tray, hidden, running")
        << "quit" << true << Running << QString() << refused << false;
}

void TestShellWindow::close_and_quit()
{
    QFETCH(QString, how);
    QFETCH(bool, hidden);
    QFETCH(RunState, state);
    QFETCH(QString, answer);
    QFETCH(QStringList, asked);
    QFETCH(bool, closed);

    auto w = build(QStringLiteral("en"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    if (hidden)
        w->hide();
    Probe::set_state(*w, state);
    BoxDriver boxes;
    if (!answer.isEmpty())
        boxes.answer(answer);

    // The Quit command is the flag and a close (what its slot does); close() tells
    // whether the close was accepted, also for a hidden window.
    if (how == QLatin1String("quit"))
        Probe::set_quit_requested(*w, true);
    QCOMPARE(w->close(), closed);
    QCOMPARE(boxes.texts, asked);
    QVERIFY(!Probe::quit_requested(*w));
    if (!closed) {
        QCOMPARE(w->isVisible(), !hidden); // a refused Quit leaves the window as it was
        // Offscreen there is no tray: a plain close minimises so the window stays reachable.
        QCOMPARE(w->isMinimized(), how == QLatin1String("button"));
    }
}

void TestShellWindow::boxes_closed_while_hidden_keep_it_running()
{
    // In the tray the window is hidden: a box or dialog closed then (a notice during a run,
    // About, a cancelled Quit) must not end the program.
    auto w = build(QStringLiteral("en"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->hide();
    BoxDriver boxes; // "Cancel" for the Quit question
    QTimer::singleShot(0, w.get(), [&] {
        Probe::ui(*w)->action_quit->trigger();
        Probe::ui(*w)->action_about->trigger(); // closed below from its own loop
    });
    QTimer::singleShot(50, [] {
        if (auto *about = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            about->reject();
    });
    QTimer::singleShot(300, [] { QCoreApplication::exit(42); });
    QCOMPARE(QApplication::exec(), 42);
    QCOMPARE(boxes.texts, QStringList{"Do you want to quit?"});
    QVERIFY(w->isHidden());
}

void TestShellWindow::quit_action_closes_the_window()
{
    auto w = build(QStringLiteral("en"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    BoxDriver boxes;
    boxes.answer(QStringLiteral("OK"));
    QSignalSpy triggered(Probe::ui(*w)->action_quit, &QAction::triggered);
    Probe::tray_menu(*w)->actions().at(2)->trigger();
    QCOMPARE(triggered.count(), 1);
    QCOMPARE(boxes.texts, QStringList{"Do you want to quit?"});
    QVERIFY(!w->isVisible());
}

void TestShellWindow::hand_off_message_data()
{
    QTest::addColumn<QString>("before"); // hidden, normal, minimized, maximized-minimized
    QTest::addColumn<int>("state_after");

    QTest::newRow("hidden comes back") << "hidden" << int(Qt::WindowNoState);
    QTest::newRow("minimized is restored") << "minimized" << int(Qt::WindowNoState);
    QTest::newRow("maximized before minimizing is maximized again")
        << "maximized-minimized" << int(Qt::WindowMaximized);
    QTest::newRow("visible stays as it is") << "normal" << int(Qt::WindowNoState);
}

void TestShellWindow::hand_off_message()
{
    QFETCH(QString, before);
    QFETCH(int, state_after);

    auto w = build(QStringLiteral("en"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    if (before == QLatin1String("hidden"))
        w->hide();
    else if (before == QLatin1String("minimized"))
        w->showMinimized();
    else if (before == QLatin1String("maximized-minimized"))
        w->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);

    Probe::request_activation(*w);
    QVERIFY(w->isVisible());
    QCOMPARE(int(w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)), state_after);
}

void TestShellWindow::tray_activation_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("menu_again");

    QTest::newRow("double click while hidden") << true << int(QSystemTrayIcon::DoubleClick) << false;
    QTest::newRow("right click while hidden") << true << int(QSystemTrayIcon::Context) << true;
    QTest::newRow("right click while shown") << false << int(QSystemTrayIcon::Context) << false;
}

void TestShellWindow::tray_activation()
{
    QFETCH(bool, hidden);
    QFETCH(int, reason);
    QFETCH(bool, menu_again);

    auto w = build(QStringLiteral("en"));
    w->showMinimized();
    if (hidden)
        w->hide();
    Probe::tray_activated(*w, reason);
    QVERIFY(w->isVisible());
    QVERIFY(!w->isMinimized());

    QMenu *menu = Probe::tray_menu(*w);
    if (menu_again) {
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
    } else {
        QTest::qWait(300); // well past the delayed showing
        QVERIFY(!menu->isVisible());
    }
}

void TestShellWindow::about_box_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("copyright");
    QTest::addColumn<QString>("link");

    QTest::newRow("english") << "en" << "About" << "(C) Quellix" << "HelpEn.pdf";
    QTest::newRow("chinese") << "zh" << "关于" << "版权 Quellix" << "HelpCh.pdf";
}

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

namespace {

// A program folder with the help documents, and the desktop's file associations (what
// xdg-mime reads) in a folder of their own, with or without a program for PDF files.
class HelpSetting
{
public:
    explicit HelpSetting(bool viewer, bool documents = true)
    {
        if (documents) {
            for (const char *name : {"HelpEn.pdf", "HelpCh.pdf"}) {
                QFile f(folder.filePath(QString::fromLatin1(name)));
                if (f.open(QIODevice::WriteOnly))
                    f.write("%PDF-1.4\n");
            }
        }
        set_program_folder_for_tests(folder.path());
        const QString applications = folder.filePath(QStringLiteral("data/applications"));
        QDir().mkpath(applications);
        QDir().mkpath(folder.filePath(QStringLiteral("config")));
        if (viewer) {
            QFile f(applications + QStringLiteral("/viewer.desktop"));
            if (f.open(QIODevice::WriteOnly))
                f.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %f\n"
                        "MimeType=application/pdf;\n");
        }
        for (const char *name : variables)
            saved << qgetenv(name);
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(folder.filePath(QStringLiteral("none"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(folder.filePath(QStringLiteral("none"))));
        qputenv("XDG_CURRENT_DESKTOP", QByteArray());
    }
    ~HelpSetting()
    {
        set_program_folder_for_tests(QString());
        for (int i = 0; i < saved.size(); ++i)
            qputenv(variables[i], saved.at(i));
    }
    QString file(const QString &name) const { return folder.filePath(name); }

private:
    static constexpr const char *variables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                                                "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"};
    QTemporaryDir folder;
    QList<QByteArray> saved;
};

// Opens About in the window's language and clicks the help link; answers every box.
// The desktop is asked in the background: waits for the document to open or a box to tell why.
QStringList click_help_link(QuellixReceiver &w, const UrlCatcher &catcher)
{
    BoxDriver boxes;
    QTimer::singleShot(0, &w, [] {
        auto *box = qobject_cast<About *>(QApplication::activeModalWidget());
        if (!box)
            return;
        QLabel *instruction = box->findChild<QLabel *>("label_instruction");
        QTest::mouseClick(instruction, Qt::LeftButton, Qt::NoModifier,
                          QPoint(4, instruction->height() / 2));
        box->reject();
    });
    QuellixReceiverProbe::about(w);
    if (!QTest::qWaitFor([&] { return !boxes.texts.isEmpty() || !catcher.urls.isEmpty(); }, 10000))
        qWarning("the help link had no answer");
    QTest::qWait(50); // nothing more comes after the answer
    return boxes.texts;
}

} // namespace

void TestShellWindow::about_box()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, copyright);
    QFETCH(QString, link);

    auto w = build(language == QLatin1String("zh") ? QStringLiteral("en") : QStringLiteral("zh"));
    Probe::switch_to(*w, language); // the box follows a switch made after start-up
    QCoreApplication::processEvents();
    // A version changed on disk shows without a restart.
    write_config(config_path(), QStringLiteral("/MAIN/cur_version"), QStringLiteral("V1.0.2"));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    const HelpSetting help(true);

    QString seen_title, seen_version, seen_copyright;
    Qt::WindowFlags flags;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<About *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen_title = box->windowTitle();
        flags = box->windowFlags();
        seen_version = box->findChild<QLabel *>("label_version")->text();
        seen_copyright = box->findChild<QLabel *>("label_copyright")->text();
        QLabel *instruction = box->findChild<QLabel *>("label_instruction");
        QTest::mouseClick(instruction, Qt::LeftButton, Qt::NoModifier,
                          QPoint(4, instruction->height() / 2));
        box->reject();
    });
    Probe::about(*w);

    QCOMPARE(seen_title, title);
    QCOMPARE(seen_version, QStringLiteral("V1.0.2"));
    QCOMPARE(seen_copyright, copyright);
    // A close button and a fixed size; nothing to minimise, maximise or resize with.
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    // The document beside the program, whatever the working directory.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(help.file(link))}, 10000);
}

void TestShellWindow::help_link_tells_why_nothing_opens_data()
{
    QTest::addColumn<bool>("viewer");
    QTest::addColumn<bool>("documents");
    QTest::addColumn<QString>("told"); // start of the box's text; empty: opened, no box

    QTest::newRow("viewer and document: opened") << true << true << QString();
    QTest::newRow("no program for PDF files")
        << false << true << "No program that opens PDF files is installed";
    QTest::newRow("document missing") << true << false
                                      << "The operating instructions (HelpEn.pdf) cannot be found.";
}

void TestShellWindow::help_link_tells_why_nothing_opens()
{
    QFETCH(bool, viewer);
    QFETCH(bool, documents);
    QFETCH(QString, told);
    if (!viewer && QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        QSKIP("xdg-mime (xdg-utils) is not installed");
    const HelpSetting help(viewer, documents);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    auto w = build(QStringLiteral("en"));

    const QStringList texts = click_help_link(*w, catcher);

    if (told.isEmpty()) {
        QCOMPARE(texts, QStringList());
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(help.file("HelpEn.pdf"))});
    } else {
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.at(0).startsWith(told), qPrintable(texts.at(0)));
        QCOMPARE(catcher.urls, QList<QUrl>());
    }
}

void TestShellWindow::unwritable_settings_told_once()
{
    write_config(config_path(), QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    // The folder of the settings file turns into something no write can use.
    const QString file = config_path();
    QVERIFY(QFile::remove(file));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("config.ini")));

    BoxDriver boxes;
    auto w = std::make_unique<QuellixReceiver>(); // writes the language: fails
    Probe::switch_to(*w, QStringLiteral("zh"));   // fails again
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts.at(0).contains(QDir::toNativeSeparators(file)));
    Probe::switch_to(*w, QStringLiteral("en"));
    QTest::qWait(100);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(w->windowTitle().isEmpty()); // the program goes on with what it could read
}

QTEST_MAIN(TestShellWindow)
#include "tst_shellwindow.moc"
