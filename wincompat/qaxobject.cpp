#include "wincompat/qaxobject.h"

#include "sheet/xlsx/workbook.h"

#include <QDebug>
#include <QFileInfo>

#include <vector>

namespace {

struct Document {
    QString path; // as the caller gave it
    QString key;  // canonical path: one engine document per file and application
    std::unique_ptr<xlsx::Workbook> book;
};

struct Application {
    bool visible = false;
    bool interactive = true;
    std::vector<std::shared_ptr<Document>> open; // in opening order
    std::weak_ptr<Document> active;
};

QString from_std(const std::string &s) { return QString::fromStdString(s); }

QString canonical(const QString &path)
{
    const QFileInfo info(path);
    const QString c = info.canonicalFilePath();
    return c.isEmpty() ? info.absoluteFilePath() : c;
}

void close_document(Application &app, const std::shared_ptr<Document> &doc)
{
    if (!doc || !doc->book)
        return;
    // Every reading was saved after it was written; this catches one whose save failed.
    if (doc->book->has_unsaved_writes()) {
        std::string error;
        if (!doc->book->save(error))
            qWarning().noquote() << "QAxObject: unsaved readings in" << doc->path << "could not be saved:" << from_std(error);
    }
    doc->book.reset();
    app.open.erase(std::remove(app.open.begin(), app.open.end(), doc), app.open.end());
}

} // namespace

struct QAxObject::Impl {
    enum class Kind { Application, Workbooks, Workbook, SheetList, Sheet, Range };
    Kind kind = Kind::Application;
    std::shared_ptr<Application> app;
    std::shared_ptr<Document> doc;
    bool worksheets_only = false;
    std::string sheet;     // a sheet is known by its name: it survives a reload with moved sheets
    xlsx::CellRef ref;
    QString error;

    std::shared_ptr<Impl> child(Kind k) const
    {
        auto c = std::make_shared<Impl>();
        c->kind = k;
        c->app = app;
        c->doc = doc;
        c->sheet = sheet;
        return c;
    }

    // The open workbook behind a workbook, sheet or range object.
    xlsx::Workbook *book()
    {
        if (!doc || !doc->book) {
            error = QStringLiteral("workbook is closed");
            return nullptr;
        }
        return doc->book.get();
    }

    std::shared_ptr<Document> open_document(const QString &path)
    {
        const QString key = canonical(path);
        for (const auto &d : app->open)
            if (d->key == key && d->book) {
                app->active = d;
                return d;
            }
        std::string why;
        auto book = xlsx::Workbook::open(QFile::encodeName(path).toStdString(), why);
        if (!book) {
            error = from_std(why);
            qWarning().noquote() << "QAxObject: cannot open" << path << "-" << error;
            return nullptr;
        }
        auto d = std::make_shared<Document>();
        d->path = path;
        d->key = key;
        d->book = std::move(book);
        app->open.push_back(d);
        app->active = d;
        return d;
    }
};

QAxObject::QAxObject(const QString &control, QObject *parent) : QObject(parent)
{
    if (control == QLatin1String("Excel.Application")) {
        d = std::make_shared<Impl>();
        d->app = std::make_shared<Application>();
    } else {
        qWarning().noquote() << "QAxObject: unknown control" << control;
    }
}

QAxObject::QAxObject(std::shared_ptr<Impl> impl, QObject *parent) : QObject(parent), d(std::move(impl)) {}

QAxObject::~QAxObject() = default;

bool QAxObject::isNull() const { return !d; }

QVariant QAxObject::dynamicCall(const char *function, const QVariant &argument)
{
    if (!d)
        return QVariant();
    using K = Impl::Kind;
    const QByteArray f(function);
    d->error.clear();
    switch (d->kind) {
    case K::Application:
        if (f == "SetVisible(bool)") {
            d->app->visible = argument.toBool();
            return true;
        }
        if (f == "Quit()") {
            while (!d->app->open.empty())
                close_document(*d->app, d->app->open.back());
            return true;
        }
        break;
    case K::Workbooks:
        if (f == "Open (const QString&)")
            return bool(d->open_document(argument.toString()));
        break;
    case K::Workbook:
        if (f == "Save()") {
            xlsx::Workbook *book = d->book();
            if (!book)
                return false;
            std::string why;
            if (book->save(why))
                return true;
            d->error = from_std(why);
            qWarning().noquote() << "QAxObject: cannot save" << d->doc->path << "-" << d->error;
            return false;
        }
        if (f == "Close()") {
            close_document(*d->app, d->doc); // a second Close of a shared workbook finds it closed
            return true;
        }
        if (f == "Activate")
            return d->book() != nullptr;
        break;
    case K::Sheet:
    case K::Range:
        if (f == "Activate") {
            xlsx::Workbook *book = d->book();
            return book && book->find_sheet(d->sheet).has_value();
        }
        break;
    case K::SheetList:
        break;
    }
    d->error = QStringLiteral("unknown member %1").arg(QString::fromLatin1(f));
    qWarning().noquote() << "QAxObject:" << d->error;
    return QVariant();
}

QAxObject *QAxObject::querySubObject(const char *name, const QVariant &argument)
{
    if (!d)
        return nullptr;
    using K = Impl::Kind;
    const QByteArray n(name);
    d->error.clear();
    std::shared_ptr<Impl> sub;
    switch (d->kind) {
    case K::Application:
        if (n == "WorkBooks") {
            sub = d->child(K::Workbooks);
        } else if (n == "ActiveWorkBook") {
            auto active = d->app->active.lock();
            if (!active || !active->book) {
                d->error = QStringLiteral("no workbook is open");
                return nullptr;
            }
            sub = d->child(K::Workbook);
            sub->doc = active;
        }
        break;
    case K::Workbooks:
        if (n == "Open (const QString&)") {
            auto doc = d->open_document(argument.toString());
            if (!doc)
                return nullptr;
            sub = d->child(K::Workbook);
            sub->doc = doc;
        }
        break;
    case K::Workbook:
    case K::SheetList:
        if (n == "Sheets" || n == "WorkSheets") {
            if (!d->book())
                return nullptr;
            sub = d->child(K::SheetList);
            sub->worksheets_only = n == "WorkSheets";
        } else if (n == "Sheets(int)") {
            xlsx::Workbook *book = d->book();
            if (!book)
                return nullptr;
            bool ok = false;
            const int k = argument.toInt(&ok);
            if (!ok || k < 1 || std::size_t(k) > book->sheet_count()) {
                d->error = QStringLiteral("no sheet %1").arg(argument.toString());
                return nullptr;
            }
            sub = d->child(K::Sheet);
            sub->sheet = book->sheet_name(std::size_t(k - 1));
        }
        break;
    case K::Sheet:
        if (n == "Range(QString)") {
            xlsx::Workbook *book = d->book();
            if (!book)
                return nullptr;
            const auto index = book->find_sheet(d->sheet);
            if (!index || !book->is_worksheet(*index)) {
                d->error = QStringLiteral("not a worksheet");
                return nullptr;
            }
            const auto ref = xlsx::parse_cell_ref(argument.toString().toStdString());
            if (!ref) {
                d->error = QStringLiteral("cell address refused: %1").arg(argument.toString());
                return nullptr;
            }
            sub = d->child(K::Range);
            sub->ref = *ref;
        }
        break;
    case K::Range:
        break;
    }
    if (!sub) {
        if (d->error.isEmpty()) {
            d->error = QStringLiteral("unknown member %1").arg(QString::fromLatin1(n));
            qWarning().noquote() << "QAxObject:" << d->error;
        }
        return nullptr;
    }
    return new QAxObject(std::move(sub), this);
}

bool QAxObject::setProperty(const char *name, const QVariant &value)
{
    if (!d)
        return false;
    using K = Impl::Kind;
    const QByteArray n(name);
    d->error.clear();
    if (d->kind == K::Application && n == "Visible") {
        d->app->visible = value.toBool();
        return true;
    }
    if (d->kind == K::Application && n == "Interactive") {
        d->app->interactive = value.toBool();
        return true;
    }
    if (d->kind == K::Range && n == "Value") {
        xlsx::Workbook *book = d->book();
        if (!book)
            return false;
        const auto index = book->find_sheet(d->sheet);
        if (!index) {
            d->error = QStringLiteral("sheet %1 no longer exists").arg(from_std(d->sheet));
            return false;
        }
        std::string why;
        if (book->set_cell(*index, d->ref, value.toString().toStdString(), why))
            return true;
        d->error = from_std(why);
        qWarning().noquote() << "QAxObject: cannot write" << from_std(xlsx::format_cell_ref(d->ref)) << "-" << d->error;
        return false;
    }
    d->error = QStringLiteral("unknown property %1").arg(QString::fromLatin1(n));
    qWarning().noquote() << "QAxObject:" << d->error;
    return false;
}

QVariant QAxObject::property(const char *name) const
{
    if (!d)
        return QVariant();
    using K = Impl::Kind;
    const QByteArray n(name);
    d->error.clear();
    switch (d->kind) {
    case K::Application:
        if (n == "Visible")
            return d->app->visible;
        if (n == "Interactive")
            return d->app->interactive;
        break;
    case K::Workbooks:
        if (n == "Count")
            return int(d->app->open.size());
        break;
    case K::Workbook:
        if (n == "FullName")
            return d->doc ? d->doc->path : QString();
        if (n == "Name")
            return d->doc ? QFileInfo(d->doc->path).fileName() : QString();
        if (n == "OpenInOtherProgram") {
            xlsx::Workbook *book = d->book();
            return book && book->open_in_other_program();
        }
        break;
    case K::SheetList:
        if (n == "Count") {
            xlsx::Workbook *book = d->book();
            if (!book)
                return 0;
            return int(d->worksheets_only ? book->worksheet_count() : book->sheet_count());
        }
        break;
    case K::Sheet:
        if (n == "Name")
            return from_std(d->sheet);
        break;
    case K::Range:
        if (n == "Value") {
            xlsx::Workbook *book = d->book();
            const auto index = book ? book->find_sheet(d->sheet) : std::nullopt;
            const auto cell = index ? book->cell(*index, d->ref) : std::nullopt;
            if (!cell)
                return QVariant();
            if (cell->type.empty() || cell->type == "n") {
                bool ok = false;
                const double v = QString::fromStdString(cell->value).toDouble(&ok);
                return ok ? QVariant(v) : QVariant(from_std(cell->value));
            }
            return from_std(cell->value);
        }
        if (n == "Address")
            return from_std(xlsx::format_cell_ref(d->ref));
        break;
    }
    d->error = QStringLiteral("unknown property %1").arg(QString::fromLatin1(n));
    qWarning().noquote() << "QAxObject:" << d->error;
    return QVariant();
}

QString QAxObject::last_error() const { return d ? d->error : QStringLiteral("unknown control"); }
