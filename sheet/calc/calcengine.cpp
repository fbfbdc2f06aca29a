#include "sheet/calc/calcengine.h"

#include "base/logging.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace calc {

bool available(const QString &soffice)
{
    return !find_soffice(soffice).isEmpty()
           && (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

bool register_engine(OfficeOptions options)
{
    if (!available(options.soffice))
        return false;
    sheet::register_engine(engine_name(), [options] { return std::make_unique<Application>(options); },
                           {QStringLiteral("*.xlsx"), QStringLiteral("*.xlsm"), QStringLiteral("*.xls"),
                            QStringLiteral("*.ods")});
    return true;
}

// Hands results from the worker to an object on the window thread; once the object is gone,
// nothing more is handed over.
struct Mailbox {
    explicit Mailbox(QObject *target) : target(target) {}
    template <class F> void post(F &&f)
    {
        std::lock_guard<std::mutex> lock(m);
        if (target)
            QMetaObject::invokeMethod(target, std::forward<F>(f), Qt::QueuedConnection);
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m);
        target = nullptr;
    }
    std::mutex m;
    QObject *target;
};

// The thread that owns the office connection. Jobs run in the order posted; they are taken
// in batches, and the stores they ask for run after the batch, so that writes which arrived
// during one store share the next.
class Worker final
{
public:
    using Job = std::function<void(Worker &)>;

    Worker(OfficeOptions options, std::shared_ptr<Mailbox> app)
        : options_(std::move(options)), app_(std::move(app)), thread_([this] { loop(); })
    {
    }
    ~Worker()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Ends the thread once the jobs posted so far have run. A thread still inside a call past
    // every limit is left to end on its own, keeping its worker until then, rather than
    // hanging the program.
    static void stop(std::shared_ptr<Worker> w)
    {
        {
            std::lock_guard<std::mutex> lock(w->m_);
            w->stop_ = true;
        }
        w->cv_.notify_all();
        const int limit = w->options_.call_ms * 2;
        if (w->ended_.get_future().wait_for(std::chrono::milliseconds(limit)) != std::future_status::ready) {
            qCWarning(lcSheet) << "LibreOffice connection left behind: a call outlasted every limit";
            std::lock_guard<std::mutex> lock(w->m_);
            w->keep_ = w;
            w->thread_.detach();
        }
    }

    void post(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            queue_.push_back(std::move(job));
        }
        cv_.notify_all();
    }

    // Runs the job and waits for it; false when it did not end within `ms`.
    bool call(Job job, int ms)
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        post([job = std::move(job), done](Worker &w) {
            job(w);
            done->set_value();
        });
        return finished.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }

    Office &office() { return *office_; }

    // Store requests, on the worker thread only.
    void want_store(int doc, quint64 upto, std::shared_ptr<Mailbox> box)
    {
        Wanted &w = wanted_[doc];
        w.upto = std::max(w.upto, upto);
        w.box = std::move(box);
    }
    // A write that failed makes the next report of its workbook a failure (the office is
    // taken up again and a later store may still hold it).
    void write_failed(int doc, const QString &error)
    {
        Wanted &w = wanted_[doc];
        if (w.error.isEmpty())
            w.error = error;
    }
    struct Report {
        bool due = false; // a save was asked for
        quint64 upto = 0;
        bool ok = false;
        QString error;
    };
    // Runs the store the workbook's saves asked for, and says what to report.
    Report store(int doc)
    {
        Report r;
        const auto it = wanted_.find(doc);
        if (it == wanted_.end() || !it->second.box)
            return r; // a failed write waits for the save that reports it
        const Wanted w = std::move(it->second);
        wanted_.erase(it);
        r.due = true;
        r.upto = w.upto;
        r.ok = !office_->has_unsaved(doc) || office_->store(doc, r.error);
        if (!w.error.isEmpty()) {
            r.ok = false;
            r.error = w.error;
        }
        return r;
    }
    void flush(int doc)
    {
        const std::shared_ptr<Mailbox> box = wanted_.count(doc) ? wanted_[doc].box : nullptr;
        const Report r = store(doc);
        if (r.due)
            box->post([box, r] { static_cast<Workbook *>(box->target)->report(r.upto, r.ok, r.error); });
    }
    void forget(int doc) { wanted_.erase(doc); }

private:
    struct Wanted {
        quint64 upto = 0;
        QString error;
        std::shared_ptr<Mailbox> box;
    };

    void loop()
    {
        office_ = std::make_unique<Office>(options_);
        for (;;) {
            std::deque<Job> batch;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty())
                    break;
                batch.swap(queue_);
            }
            office_->begin_batch();
            for (Job &job : batch)
                job(*this);
            for (auto it = wanted_.begin(); it != wanted_.end();)
                flush((it++)->first);
            const QString incident = office_->take_incident();
            if (!incident.isEmpty()) {
                qCWarning(lcSheet) << incident;
                app_->post([box = app_, incident] { static_cast<Application *>(box->target)->incident(incident); });
            }
        }
        office_->quit();
        office_.reset();
        ended_.set_value();
        std::shared_ptr<Worker> last; // ends the worker here when it was left behind
        std::lock_guard<std::mutex> lock(m_);
        last.swap(keep_);
    }

    OfficeOptions options_;
    std::shared_ptr<Mailbox> app_;
    std::unique_ptr<Office> office_;
    std::map<int, Wanted> wanted_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    bool stop_ = false;
    std::promise<void> ended_;
    std::shared_ptr<Worker> keep_;
    std::thread thread_; // last: starts once the rest is set up
};

Application::Application(OfficeOptions options, QObject *parent)
    : sheet::Application(parent), options_(std::move(options)), mailbox_(std::make_shared<Mailbox>(this))
{
    worker_ = std::make_shared<Worker>(options_, mailbox_);
    connect(this, &Application::incident, this, [this](const QString &what) { error_ = what; });
}

Application::~Application()
{
    quit();
    mailbox_->close();
}

int Application::wait_ms(int limit_ms) const
{
    // Room for a store running ahead of the call, and for the connection taken up again.
    return limit_ms + options_.store_ms + options_.start_ms + 2 * options_.call_ms;
}

sheet::Workbook *Application::open(const QString &path)
{
    if (quit_) {
        error_ = QStringLiteral("the spreadsheet application has ended");
        return nullptr;
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (Workbook *wb : workbooks_)
        if (!wb->is_closed() && wb->path() == canonical)
            return wb;
    auto result = std::make_shared<Office::Opened>();
    const bool answered = worker_->call([path, result](Worker &w) { *result = w.office().open(path); },
                                        wait_ms(options_.load_ms));
    if (!answered) {
        error_ = QStringLiteral("LibreOffice did not answer in time");
        return nullptr;
    }
    if (result->doc == 0) {
        error_ = result->error;
        return nullptr;
    }
    error_.clear();
    auto *wb = new Workbook(this, result->doc, canonical, result->sheets);
    workbooks_.push_back(wb);
    return wb;
}

void Application::set_visible(bool visible)
{
    visible_ = visible;
    if (!worker_)
        return;
    worker_->post([visible](Worker &w) { w.office().set_visible(visible); });
}

void Application::set_interactive(bool interactive)
{
    interactive_ = interactive;
    if (!worker_)
        return;
    // Input goes off when a run starts or resumes; the operator may have renamed or removed
    // sheets meanwhile. The names are read again before this returns, so the caller can check
    // its sheets are still in place and a write to a sheet that is gone is refused at once.
    if (interactive) {
        worker_->post([](Worker &w) { w.office().set_interactive(true); });
        return;
    }
    using Names = std::map<int, QStringList>;
    auto names = std::make_shared<Names>();
    std::vector<int> docs;
    for (Workbook *wb : workbooks_)
        if (!wb->is_closed())
            docs.push_back(wb->doc_);
    const bool answered = worker_->call(
        [docs, names](Worker &w) {
            w.office().set_interactive(false);
            for (int doc : docs) {
                QString error;
                (*names)[doc] = w.office().sheet_names(doc, error);
            }
        },
        wait_ms(options_.call_ms * int(docs.size() + 1)));
    if (!answered)
        return; // the names as they were; a write to a sheet that is gone is refused later
    for (Workbook *wb : workbooks_) {
        const auto it = names->find(wb->doc_);
        if (!wb->is_closed() && it != names->end() && !it->second.isEmpty())
            wb->sheets_ = it->second;
    }
}

void Application::quit()
{
    if (quit_)
        return;
    quit_ = true;
    for (Workbook *wb : workbooks_)
        wb->close();
    worker_->call([](Worker &w) { w.office().quit(); }, wait_ms(options_.call_ms));
    Worker::stop(std::move(worker_));
}

Workbook::Workbook(Application *app, int doc, QString path, QStringList sheets)
    : sheet::Workbook(app), app_(app), doc_(doc), path_(std::move(path)), sheets_(std::move(sheets)),
      mailbox_(std::make_shared<Mailbox>(this))
{
}

Workbook::~Workbook()
{
    mailbox_->close();
}

bool Workbook::check(const QString &sheet, const QString &cell, xlsx::CellRef &ref) const
{
    if (closed_) {
        error_ = QStringLiteral("workbook is closed");
        return false;
    }
    if (!sheets_.contains(sheet)) {
        error_ = QStringLiteral("sheet %1 no longer exists").arg(sheet);
        return false;
    }
    const auto parsed = xlsx::parse_cell_ref(cell.toStdString());
    if (!parsed) {
        error_ = QStringLiteral("not a cell address: ") + cell;
        return false;
    }
    ref = *parsed;
    error_.clear();
    return true;
}

quint64 Workbook::write_cell(const QString &sheet, const QString &cell, const QString &text)
{
    return write(sheet, cell, text, false, 0);
}

quint64 Workbook::write_datetime(const QString &sheet, const QString &cell, const QDateTime &local)
{
    return write(sheet, cell, QString::number(datetime_serial(local), 'f', 8), true, 0);
}

quint64 Workbook::write_cell_filled(const QString &sheet, const QString &cell, const QString &text, quint32 argb)
{
    return write(sheet, cell, text, false, argb);
}

quint64 Workbook::write(const QString &sheet, const QString &cell, const QString &text, bool datetime, quint32 fill)
{
    xlsx::CellRef ref;
    if (!check(sheet, cell, ref))
        return 0;
    const quint64 seq = ++written_;
    const xlsx::CellValue value = xlsx::classify_typed_text(text.toStdString());
    app_->worker_->post([doc = doc_, seq, sheet, ref, value, datetime, fill, box = mailbox_](Worker &w) {
        QString error;
        bool refused = false;
        if (w.office().write(doc, sheet, ref, value, error, refused, datetime, fill))
            return;
        if (!refused) {
            w.write_failed(doc, error);
            return;
        }
        // Refused by the office: never to be stored, which fails this write alone. Posted
        // before the report of the store that follows this batch.
        box->post([box, seq, error] { emit static_cast<Workbook *>(box->target)->write_refused(seq, error); });
    });
    return seq;
}

QString Workbook::cell_text(const QString &sheet, const QString &cell) const
{
    xlsx::CellRef ref;
    if (!check(sheet, cell, ref))
        return QString();
    struct Result {
        QString text, error;
    };
    auto result = std::make_shared<Result>();
    const bool answered = app_->worker_->call(
        [doc = doc_, sheet, ref, result](Worker &w) { result->text = w.office().cell_text(doc, sheet, ref, result->error); },
        app_->wait_ms(app_->options_.call_ms));
    error_ = answered ? result->error : QStringLiteral("LibreOffice did not answer in time");
    return result->text;
}

bool Workbook::activate(const QString &sheet, const QString &cell)
{
    xlsx::CellRef ref;
    if (!check(sheet, cell, ref))
        return false;
    app_->worker_->post([doc = doc_, sheet, ref](Worker &w) {
        QString error;
        if (!w.office().activate(doc, sheet, ref, error))
            qCWarning(lcSheet) << "selecting the cell:" << error;
    });
    return true;
}

void Workbook::save()
{
    if (closed_) {
        error_ = QStringLiteral("workbook is closed");
        emit saved(written_, false, error_);
        return;
    }
    app_->worker_->post([doc = doc_, upto = written_, box = mailbox_](Worker &w) { w.want_store(doc, upto, box); });
}

void Workbook::report(quint64 upto, bool ok, const QString &error)
{
    if (ok)
        saved_ = std::max(saved_, upto);
    else
        error_ = error;
    emit saved(upto, ok, error);
}

void Workbook::close()
{
    if (closed_)
        return;
    closed_ = true;
    // Unsaved writes are stored first, and reported before close() returns, as the
    // built-in engine does: the caller may end the application right after.
    auto last = std::make_shared<Worker::Report>();
    const bool answered = app_->worker_->call(
        [doc = doc_, upto = written_, box = mailbox_, last](Worker &w) {
            w.want_store(doc, upto, box);
            *last = w.store(doc);
            w.forget(doc);
            w.office().close(doc);
        },
        app_->wait_ms(app_->options_.call_ms));
    // Refusals and reports the worker posted before this one are told first.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (answered && last->due)
        report(last->upto, last->ok, last->error);
}

} // namespace calc
