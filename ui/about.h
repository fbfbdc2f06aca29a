#pragma once

#include <QDialog>

namespace Ui {
class About;
}

// Version, copyright line and a link to the operating instructions in the interface
// language. Built afresh for each use, so it follows the language and config.ini.
class About final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(About)

public:
    explicit About(QWidget *parent = nullptr);
    ~About() override;

    void fill_texts(bool chinese);

private:
    // Shows the help document named by link, or tells the operator why it cannot.
    void open_help(const QString &link);
    static void tell(QWidget *parent, const QString &problem);

    Ui::About *ui;
};
