#include "ui/quellixreceiver.h"

#include "base/config.h"
#include "base/logging.h"
#include "base/resources_init.h"
#include "base/speechout.h"
#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>

namespace {

QString stored_language()
{
    return read_config(config_path(), QStringLiteral("/MAIN/language"), QString()).toString();
}

} // namespace

void QuellixReceiver::choose_start_language()
{
    QString code = stored_language();
    if (code != QLatin1String("zh") && code != QLatin1String("en"))
        code = QLocale().language() == QLocale::Chinese ? QStringLiteral("zh")
                                                        : QStringLiteral("en");
    if (code == QLatin1String("en"))
        on_action_english_triggered();
    else
        on_action_simplified_chinese_triggered();
}

void QuellixReceiver::on_action_english_triggered()
{
    chinese_active = false;
    intake.set_chinese(false);
    QApplication::removeTranslator(&translator);
    QApplication::removeTranslator(&qt_translator);
    ui->action_english->setChecked(true);
    ui->action_simplified_chinese->setChecked(false);
    write_config(config_path(), QStringLiteral("/MAIN/language"), QStringLiteral("en"));
    set_speech_locale(speech, QLocale(QLocale::English, QLocale::AnyCountry));
    setWindowTitle(
        read_config(config_path(), QStringLiteral("MAIN/appname_en"), QString()).toString());
}

void QuellixReceiver::on_action_simplified_chinese_triggered()
{
    chinese_active = true;
    intake.set_chinese(true);
    (void)translator.load(chinese_catalogue());
    QApplication::installTranslator(&translator);
    // Qt's catalogue comes with the system (qttranslations5-l10n); without it Qt's own
    // dialogs and buttons stay English, the rest is unchanged.
    const QString qt_catalogues = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (qt_translator.load(QStringLiteral("qtbase_zh_CN"), qt_catalogues))
        QApplication::installTranslator(&qt_translator);
    else
        qCWarning(lcApp) << "Qt's Chinese catalogue qtbase_zh_CN.qm not found in" << qt_catalogues;
    ui->action_english->setChecked(false);
    ui->action_simplified_chinese->setChecked(true);
    write_config(config_path(), QStringLiteral("/MAIN/language"), QStringLiteral("zh"));
    set_speech_locale(speech, QLocale(QLocale::Chinese, QLocale::AnyCountry));
    setWindowTitle(
        read_config(config_path(), QStringLiteral("MAIN/appname_ch"), QString()).toString());
}

void QuellixReceiver::changeEvent(QEvent *event)
{
    if (event->type() != QEvent::LanguageChange) {
        QWidget::changeEvent(event);
        return;
    }
    // Form texts first: they reset the start button, which the second step corrects.
    retranslate_form();
    apply_language_texts();
}

void QuellixReceiver::retranslate_form() { ui->retranslateUi(this); }

void QuellixReceiver::apply_language_texts()
{
    tray_icon->setToolTip(tr("Quellix Receiver (QLX)"));
    prompt_box.setWindowTitle(tr("Prompt information"));
    language_menu.setTitle(tr("Language"));
    engine_menu.setTitle(tr("Spreadsheet"));
    engine_builtin->setText(tr("Built-in (fast, no window)"));
    engine_calc->setText(tr("LibreOffice Calc (live)"));
    export_action->setText(tr("Export readings..."));
    confirm_box->setWindowTitle(tr("Prompt information"));
    const QList<QAbstractButton *> buttons = confirm_box->buttons();
    if (buttons.size() >= 2) {
        buttons.at(0)->setText(tr("OK"));
        buttons.at(1)->setText(tr("Cancel"));
    }
    for (int r = 0; r < rows.size(); ++r) {
        const DeviceRow *row = rows.at(r);
        if (auto *bind = qobject_cast<QPushButton *>(ui->tableWidget->cellWidget(r, BindColumn)))
            bind->setText(row->connected ? tr("Unbind") : tr("Bind"));
        show_link_state(r);
        if (auto *directions = qobject_cast<QComboBox *>(ui->tableWidget->cellWidget(r, DirectionColumn))) {
            const bool was_ready = table_ready;
            table_ready = false; // re-labelling changes no direction
            for (int d = 0; d < directions->count(); ++d)
                directions->setItemText(d, direction_name(d));
            table_ready = was_ready;
        }
    }
    ui->pushButton_start->setText(run_state() == Paused ? tr("Continue") : tr("Start"));
    floor_texts();
    tableview::fit_columns(ui->tableWidget, false); // fitted anew to the new language
}
