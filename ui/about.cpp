#include "ui/about.h"

#include "app/config.h"
#include "app/locations.h"
#include "app/pdfviewer.h"
#include "ui_about.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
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
    QString problem;
    if (file.isEmpty())
        problem = tr("The operating instructions (%1) cannot be found.").arg(link);
    else if (!pdf_viewer_known() || !QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        problem = tr("No program that opens PDF files is installed, so the operating "
                     "instructions cannot be shown. Please install a PDF viewer.");
    if (problem.isEmpty())
        return;
    QMessageBox box(QMessageBox::Information,
                    QCoreApplication::translate("QuellixReceiver", "Prompt information"), problem,
                    QMessageBox::Ok, this);
    box.exec();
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
