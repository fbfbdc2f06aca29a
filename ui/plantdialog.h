#pragma once
#include "plant/plantsettings.h"

#include <QDialog>

namespace Ui {
class PlantDialog;
}
namespace plant {
class PlantLink;
}

// "System Option" -> "Plant connection": the quality database's and the broker's settings,
// each link's state, the backlog and the last error, and a test of both connections made
// off the window thread. Saving restarts the delivery with the new settings.
class PlantDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(PlantDialog)

public:
    PlantDialog(plant::PlantLink *link, const QString &station_id, const QString &journal_path,
                QWidget *parent = nullptr);
    ~PlantDialog() override;
    plant::PlantSettings settings() const;

private slots:
    void on_pushButton_test_clicked();
    void show_state();
    void save();

private:
    Ui::PlantDialog *ui;
    plant::PlantLink *link_;
    QString journal_path_;
};
