#include "sheet/engines.h"

#include "sheet/xlsxapplication.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>
#include <vector>

namespace sheet {

namespace {

struct Registry {
    QMutex lock; // the loader thread creates applications too
    std::vector<std::pair<QString, EngineFactory>> engines{
        {xlsx_engine(), [] { return std::unique_ptr<Application>(new XlsxApplication); }}};
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

void register_engine(const QString &name, EngineFactory factory)
{
    Registry &r = registry();
    const QMutexLocker locked(&r.lock);
    for (auto &entry : r.engines)
        if (entry.first == name) {
            entry.second = std::move(factory);
            return;
        }
    r.engines.emplace_back(name, std::move(factory));
}

QStringList engine_names()
{
    Registry &r = registry();
    const QMutexLocker locked(&r.lock);
    QStringList names;
    for (const auto &entry : r.engines)
        names << entry.first;
    return names;
}

std::unique_ptr<Application> create_application(const QString &engine)
{
    EngineFactory factory;
    {
        Registry &r = registry();
        const QMutexLocker locked(&r.lock);
        for (const auto &entry : r.engines)
            if (entry.first == engine)
                factory = entry.second;
    }
    return factory ? factory() : nullptr;
}

} // namespace sheet
