#include "ui/quellixreceiver.h"

#include "base/config.h"
#include "sheet/engines.h"

#include <QAction>
#include <QActionGroup>

namespace {

const QString engine_key = QStringLiteral("/MAIN/engine");

// The stored choice while that engine is here; else LibreOffice Calc where it can be started
// on this desktop (it registers itself then), else the built-in one. The stored value is
// kept, so the choice comes back once its engine does.
QString configured_engine()
{
    const QStringList here = sheet::engine_names();
    const QString stored = read_config(config_path(), engine_key, QString()).toString();
    if (here.contains(stored))
        return stored;
    return here.contains(sheet::calc_engine()) ? sheet::calc_engine() : sheet::xlsx_engine();
}

} // namespace

void QuellixReceiver::build_engine_menu()
{
    auto *group = new QActionGroup(this);
    engine_builtin = new QAction(group);
    engine_builtin->setObjectName(QStringLiteral("action_engine_builtin"));
    engine_calc = new QAction(group);
    engine_calc->setObjectName(QStringLiteral("action_engine_calc"));
    for (QAction *action : {engine_builtin, engine_calc}) {
        action->setCheckable(true);
        engine_menu.addAction(action);
    }
    engine_calc->setEnabled(sheet::engine_names().contains(sheet::calc_engine()));
    connect(engine_builtin, &QAction::triggered, this, [this] { choose_engine(sheet::xlsx_engine()); });
    connect(engine_calc, &QAction::triggered, this, [this] { choose_engine(sheet::calc_engine()); });
    show_engine(configured_engine());
}

void QuellixReceiver::choose_engine(const QString &engine)
{
    if (run_state() != Idle) {
        show_engine(run.engine());
        return;
    }
    write_config(config_path(), engine_key, engine);
    show_engine(engine);
}

// The engine of the next run and of the loads; the menu shows it.
void QuellixReceiver::show_engine(const QString &engine)
{
    run.set_engine(engine);
    engine_builtin->setChecked(engine == sheet::xlsx_engine());
    engine_calc->setChecked(engine == sheet::calc_engine());
}

// Every type the engine writes, as the engine itself names them.
QString QuellixReceiver::workbook_filter() const
{
    const QString patterns = sheet::workbook_patterns(run.engine()).join(QLatin1Char(' '));
    if (run.engine() == sheet::calc_engine())
        return tr("Spreadsheet Files (%1)").arg(patterns);
    return tr("Excel Files (%1)").arg(patterns);
}
