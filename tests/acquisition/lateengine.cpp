#include "tests/acquisition/lateengine.h"

#include "sheet/engines.h"

#include <utility>

namespace late {

namespace {

QStringList sheets_for_open;
QPointer<Workbook> last;
bool later = false;

class Application;
QPointer<Application> current;

class Application final : public sheet::Application
{
public:
    Application() { current = this; }
    void open_async(const QString &path) override
    {
        if (later)
            waiting << path;
        else
            sheet::Application::open_async(path);
    }
    void quit_async() override
    {
        if (!later)
            sheet::Application::quit_async();
    }
    void answer_opens()
    {
        for (const QString &path : std::exchange(waiting, {}))
            emit opened(path, open(path), QString());
    }
    void end() { emit ended(); }
    QStringList waiting;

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

void answer_later(bool on) { later = on; }

void answer_opens()
{
    if (current)
        current->answer_opens();
}

void end()
{
    if (current)
        current->end();
}

} // namespace late
