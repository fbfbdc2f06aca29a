#include "ui/about.h"

#include "base/config.h"
#include "base/locations.h"
#include "base/pdfviewer.h"
#include "ui_about.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

About::About(QWidget *parent) : QDialog(parent), ui(new Ui::About)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The fixed-size hint only means something on Windows.
    setFixedSize(size());
    connect(ui->label_instruction, &QLabel::linkActivated, this, &About::open_help);
}

void About::open_help(const QString &link)
{
    // The link names the file; it lies beside the program or in its installed data folder,
    // whatever the working directory.
    const QString file = program_file(link);
    if (file.isEmpty()) {
        tell(this, tr("The operating instructions (%1) cannot be found.").arg(link));
        return;
    }
    // Answered by the window, which outlives this box: the operator may close it meanwhile,
    // and readings keep coming in while the desktop is asked.
    QWidget *owner = parentWidget() ? parentWidget() : this;
    const QString no_viewer = tr("No program that opens PDF files is installed, so the operating "
                                 "instructions cannot be shown. Please install a PDF viewer.");
    ask_pdf_viewer(owner, [owner, file, no_viewer](bool known) {
        if (!known || !QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
            tell(owner, no_viewer);
    });
}

void About::tell(QWidget *parent, const QString &problem)
{
    QMessageBox box(QMessageBox::Information,
                    QCoreApplication::translate("QuellixReceiver", "Prompt information"), problem,
                    QMessageBox::Ok, parent);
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
