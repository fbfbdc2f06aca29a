#include "sheet/engines.h"

#include "sheet/xlsxapplication.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <utility>
#include <vector>

namespace sheet {

namespace {

struct Engine {
    QString name;
    EngineFactory factory;
    QStringList patterns;
};

struct Registry {
    QMutex lock; // the loader thread creates applications too
    std::vector<Engine> engines{
        {xlsx_engine(), [] { return std::unique_ptr<Application>(new XlsxApplication); },
         {QStringLiteral("*.xlsx"), QStringLiteral("*.xlsm")}}};
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

void register_engine(const QString &name, EngineFactory factory, const QStringList &patterns)
{
    Registry &r = registry();
    const QMutexLocker locked(&r.lock);
    for (auto &entry : r.engines)
        if (entry.name == name) {
            entry.factory = std::move(factory);
            entry.patterns = patterns;
            return;
        }
    r.engines.push_back({name, std::move(factory), patterns});
}

QStringList engine_names()
{
    Registry &r = registry();
    const QMutexLocker locked(&r.lock);
    QStringList names;
    for (const auto &entry : r.engines)
        names << entry.name;
    return names;
}

std::unique_ptr<Application> create_application(const QString &engine)
{
    EngineFactory factory;
    {
        Registry &r = registry();
        const QMutexLocker locked(&r.lock);
        for (const auto &entry : r.engines)
            if (entry.name == engine)
                factory = entry.factory;
    }
    return factory ? factory() : nullptr;
}

QStringList workbook_patterns(const QString &engine)
{
    Registry &r = registry();
    const QMutexLocker locked(&r.lock);
    for (const auto &entry : r.engines)
        if (entry.name == engine)
            return entry.patterns;
    return QStringList();
}

bool engine_writes(const QString &engine, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    for (const QString &pattern : workbook_patterns(engine)) {
        const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                       QRegularExpression::CaseInsensitiveOption);
        if (match.match(name).hasMatch())
            return true;
    }
    return false;
}

} // namespace sheet
