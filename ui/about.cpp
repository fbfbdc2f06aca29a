#include "ui/about.h"

#include "app/config.h"
#include "app/locations.h"
#include "ui_about.h"

#include <QDesktopServices>
#include <QUrl>

About::About(QWidget *parent) : QDialog(parent), ui(new Ui::About)
{
    ui->setupUi(this);
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The fixed-size hint only means something on Windows.
    setFixedSize(size());
    connect(ui->label_instruction, &QLabel::linkActivated, this, &About::open_help);
}

void About::open_help(const QString &link)
{
    // The link names the file; it lies beside the program or in its installed data folder,
    // whatever the working directory.
    const QString file = program_file(link);
    if (!file.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

About::~About() { delete ui; }

void About::fill_texts(bool chinese)
{
    ui->label_version->setText(
        read_config(config_path(), QStringLiteral("/MAIN/cur_version"), QString()).toString());
    ui->label_instruction->setText(
        chinese ? QStringLiteral("<a href=HelpCh.pdf>使用说明</a>")
                : QStringLiteral("<a href=HelpEn.pdf>Operational instructions</a>"));
    const QString copyright_key =
        chinese ? QStringLiteral("MAIN/copyright_ch") : QStringLiteral("MAIN/copyright_en");
    ui->label_copyright->setText(
        read_config(config_path(), copyright_key, QString()).toString());
}
