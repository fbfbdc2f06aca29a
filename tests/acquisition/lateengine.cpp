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

quint64 Workbook::write_cell(const QString &sheet, const QString &cell, const QString &text,
                             sheet::Overwrite overwrite)
{
    if (closed || !sheets.contains(sheet)) {
        error = QStringLiteral("sheet %1 no longer exists").arg(sheet);
        return 0;
    }
    error.clear();
    const QString key = sheet + QLatin1Char('!') + cell;
    const QString held = cells.value(key);
    const bool formula = held.startsWith(QLatin1Char('='));
    if (formula || (!held.isEmpty() && overwrite == sheet::Overwrite::EmptyOnly)) {
        kept.insert(++written, sheet::kept_cell_reason(cell, held));
        return written;
    }
    cells.insert(key, text);
    return ++written;
}

void Workbook::report(quint64 upto, bool ok, const QString &why)
{
    while (!kept.isEmpty() && kept.firstKey() <= upto) {
        const quint64 seq = kept.firstKey();
        emit write_refused(seq, kept.take(seq));
    }
    if (ok)
        stored = qMax(stored, upto);
    emit saved(upto, ok, why);
}

QString register_engine(const QStringList &sheets, const QString &name)
{
    sheets_for_open = sheets;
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
