#include "ui/about.h"

#include "app/config.h"
#include "ui_about.h"

#include <QDesktopServices>
#include <QUrl>

About::About(QWidget *parent) : QDialog(parent), ui(new Ui::About)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The fixed-size hint only means something on Windows.
    setFixedSize(size());
    // The help files are named without a scheme, so the desktop opens them relative to
    // the working directory, like the logo.
    connect(ui->label_instruction, &QLabel::linkActivated, this, [](const QString &link) {
        QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
    });
}

About::~About() { delete ui; }

void About::fill_texts(bool chinese)
{
    ui->label_version->setText(
        read_config(config_path(), QStringLiteral("/MAIN/cur_version"), QString()).toString());
    // The document follows the language flag; the link's text, the catalogue.
    ui->label_instruction->setText(
        QStringLiteral("<a href=%1>%2</a>")
            .arg(chinese ? QStringLiteral("HelpCh.pdf") : QStringLiteral("HelpEn.pdf"),
                 tr("Operational instructions").toHtmlEscaped()));
    const QString copyright_key =
        chinese ? QStringLiteral("MAIN/copyright_ch") : QStringLiteral("MAIN/copyright_en");
    ui->label_copyright->setText(
        read_config(config_path(), copyright_key, QString()).toString());
}
