#include "tests/acquisition/lateengine.h"

#include "sheet/engines.h"

namespace late {

namespace {

QStringList sheets_for_open;
QPointer<Workbook> last;

class Application final : public sheet::Application
{
public:
    sheet::Workbook *open(const QString &path) override
    {
        if (!last || last->path() != path)
            last = new Workbook(path, sheets_for_open, this);
        return last;
    }
    void set_visible(bool) override {}
    bool visible() const override { return false; }
    void set_interactive(bool) override {}
    bool interactive() const override { return true; }
    void quit() override {}
    QString last_error() const override { return QString(); }
};

} // namespace

quint64 Workbook::write_cell(const QString &sheet, const QString &cell, const QString &text)
{
    if (closed || !sheets.contains(sheet)) {
        error = QStringLiteral("sheet %1 no longer exists").arg(sheet);
        return 0;
    }
    error.clear();
    cells.insert(sheet + QLatin1Char('!') + cell, text);
    return ++written;
}

void Workbook::report(quint64 upto, bool ok, const QString &why)
{
    if (ok)
        stored = qMax(stored, upto);
    emit saved(upto, ok, why);
}

QString register_engine(const QStringList &sheets)
{
    sheets_for_open = sheets;
    const QString name = QStringLiteral("late");
    sheet::register_engine(name, [] { return std::unique_ptr<sheet::Application>(new Application); });
    return name;
}

Workbook *opened() { return last; }

} // namespace late
