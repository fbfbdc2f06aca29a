#include "sheet/calc/calcengine.h"

#include "base/logging.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace calc {

namespace {

QString number_text(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

} // namespace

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

    // Ends the thread once the jobs posted so far have run, without waiting: `done` runs on
    // the window thread (through the mailbox) when it has ended. The worker keeps itself
    // until then.
    static void stop_later(std::shared_ptr<Worker> w, std::function<void()> done)
    {
        {
            std::lock_guard<std::mutex> lock(w->m_);
            w->stop_ = true;
            w->on_end_ = std::move(done);
            w->keep_ = w;
        }
        w->cv_.notify_all();
        w->thread_.detach();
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

    // Where a document's refusals and replacements are told; on the worker thread only.
    void attach(int doc, std::shared_ptr<Mailbox> box) { boxes_[doc] = std::move(box); }
    void detach(int doc) { boxes_.erase(doc); }
    // Refusals of replayed writes, then documents read again, before any report that follows.
    void tell_replays()
    {
        for (const Office::Refused &r : office_->take_refused()) {
            const auto it = boxes_.find(r.doc);
            if (it == boxes_.end())
                continue;
            const std::shared_ptr<Mailbox> box = it->second;
            box->post([box, r] { emit static_cast<Workbook *>(box->target)->write_refused(r.seq, r.error); });
        }
        for (int doc : office_->take_replaced()) {
            const auto it = boxes_.find(doc);
            if (it == boxes_.end())
                continue;
            const std::shared_ptr<Mailbox> box = it->second;
            box->post([box] { emit static_cast<Workbook *>(box->target)->changed_elsewhere(QString()); });
        }
    }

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
        tell_replays();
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
            for (Job &job : batch) {
                job(*this);
                tell_replays();
            }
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
        std::function<void()> done;
        {
            std::lock_guard<std::mutex> lock(m_);
            last.swap(keep_);
            done.swap(on_end_);
        }
        if (done)
            app_->post(std::move(done));
    }

    OfficeOptions options_;
    std::shared_ptr<Mailbox> app_;
    std::unique_ptr<Office> office_;
    std::map<int, Wanted> wanted_;
    std::map<int, std::shared_ptr<Mailbox>> boxes_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    bool stop_ = false;
    std::promise<void> ended_;
    std::shared_ptr<Worker> keep_;
    std::function<void()> on_end_;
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
    // An asynchronous quit still under way: its thread ends on its own.
}

int Application::wait_ms(int limit_ms) const
{
    // Room for a store running ahead of the call, and for the connection taken up again.
    return limit_ms + options_.store_ms + options_.start_ms + 2 * options_.call_ms;
}

// What an open reads on the worker: the document, its sheets and their cells.
struct Application::Opening {
    Office::Opened opened;
    WorkbookTexts texts;
};

namespace {

void read_opening(Worker &w, const QString &path, Application::Opening &result)
{
    result.opened = w.office().open(path);
    if (result.opened.doc == 0)
        return;
    // Without its cells a filled cell would pass for an empty one: no open then.
    QString error;
    if (!w.office().read_texts(result.opened.doc, result.texts, error)) {
        w.office().close(result.opened.doc);
        result.opened.doc = 0;
        result.opened.error = error;
    }
}

} // namespace

Workbook *Application::adopt(const QString &canonical, Opening &result)
{
    for (Workbook *wb : workbooks_)
        if (!wb->is_closed() && wb->doc_ == result.opened.doc)
            return wb; // two opens of one file were under way at once
    auto *wb = new Workbook(this, result.opened.doc, canonical, result.opened.sheets);
    wb->texts_ = std::make_shared<const WorkbookTexts>(std::move(result.texts));
    workbooks_.push_back(wb);
    worker_->post([doc = wb->doc_, box = wb->mailbox_](Worker &w) { w.attach(doc, box); });
    return wb;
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
    auto result = std::make_shared<Opening>();
    const bool answered =
        worker_->call([path, result](Worker &w) { read_opening(w, path, *result); }, wait_ms(options_.load_ms));
    if (!answered) {
        error_ = QStringLiteral("LibreOffice did not answer in time");
        return nullptr;
    }
    if (result->opened.doc == 0) {
        error_ = result->opened.error;
        return nullptr;
    }
    error_.clear();
    return adopt(canonical, *result);
}

void Application::open_async(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (Workbook *wb : workbooks_)
        if (!quit_ && !wb->is_closed() && wb->path() == canonical) {
            emit opened(path, wb, QString());
            return;
        }
    if (quit_) {
        emit opened(path, nullptr, QStringLiteral("the spreadsheet application has ended"));
        return;
    }
    // The office's own limits bound the answer (starting it, loading, each call).
    worker_->post([path, canonical, box = mailbox_](Worker &w) {
        auto result = std::make_shared<Opening>();
        read_opening(w, path, *result);
        box->post([box, path, canonical, result] {
            auto *app = static_cast<Application *>(box->target);
            if (app->quit_ || result->opened.doc == 0) {
                const QString error = app->quit_ ? QStringLiteral("the spreadsheet application has ended")
                                                 : result->opened.error;
                emit app->opened(path, nullptr, error);
                return;
            }
            emit app->opened(path, app->adopt(canonical, *result), QString());
        });
    });
}

void Application::set_visible(bool visible)
{
    visible_ = visible;
    if (!worker_ || quit_)
        return;
    worker_->post([visible](Worker &w) { w.office().set_visible(visible); });
}

void Application::set_interactive(bool interactive)
{
    interactive_ = interactive;
    if (!worker_ || quit_)
        return;
    if (interactive) {
        worker_->post([](Worker &w) { w.office().set_interactive(true); });
        return;
    }
    // Input goes off when a run starts or resumes; the operator may have renamed or removed
    // sheets, or typed into cells, meanwhile. Names and cells are read again behind the
    // calls so far and take effect when they come; until then a write to a sheet that is
    // gone is refused by the office and told by write_refused().
    struct Read {
        QStringList names;
        WorkbookTexts texts;
        bool ok = false;
    };
    worker_->post([](Worker &w) { w.office().set_interactive(false); });
    for (Workbook *wb : workbooks_) {
        if (wb->is_closed())
            continue;
        worker_->post([doc = wb->doc_, upto = wb->written_, box = wb->mailbox_](Worker &w) {
            auto read = std::make_shared<Read>();
            QString error;
            read->names = w.office().sheet_names(doc, error);
            read->ok = !read->names.isEmpty() && w.office().read_texts(doc, read->texts, error);
            box->post([box, read, upto] {
                auto *wb = static_cast<Workbook *>(box->target);
                if (wb->is_closed() || read->names.isEmpty())
                    return;
                wb->sheets_ = read->names;
                if (read->ok)
                    wb->take_texts(std::make_shared<const WorkbookTexts>(std::move(read->texts)), upto);
            });
        });
    }
}

void Application::set_placement(const QRect &area)
{
    if (!worker_ || quit_)
        return;
    worker_->post([area](Worker &w) { w.office().set_placement(area); });
}

void Application::quit()
{
    if (quit_) {
        if (worker_)
            Worker::stop(std::move(worker_)); // after a quit_async() that has not ended yet
        return;
    }
    quit_ = true;
    for (Workbook *wb : workbooks_)
        wb->close();
    worker_->call([](Worker &w) { w.office().quit(); }, wait_ms(options_.call_ms));
    Worker::stop(std::move(worker_));
    // The closes' reports, before this returns: the caller may end right after.
    for (Workbook *wb : workbooks_)
        QCoreApplication::sendPostedEvents(wb, QEvent::MetaCall);
}

void Application::quit_async()
{
    if (quit_) {
        if (!worker_)
            emit ended();
        return;
    }
    quit_ = true;
    for (Workbook *wb : workbooks_)
        wb->close();
    worker_->post([](Worker &w) { w.office().quit(); });
    // Told through the mailbox, so after every report the worker posted before.
    Worker::stop_later(std::move(worker_), [this] { emit ended(); });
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

quint64 Workbook::write_cell(const QString &sheet, const QString &cell, const QString &text,
                             sheet::Overwrite overwrite)
{
    return write(sheet, cell, text, false, 0, overwrite);
}

quint64 Workbook::write_datetime(const QString &sheet, const QString &cell, const QDateTime &local,
                                 sheet::Overwrite overwrite)
{
    return write(sheet, cell, QString::number(datetime_serial(local), 'f', 8), true, 0, overwrite);
}

quint64 Workbook::write_cell_filled(const QString &sheet, const QString &cell, const QString &text, quint32 argb,
                                    sheet::Overwrite overwrite)
{
    return write(sheet, cell, text, false, argb, overwrite);
}

quint64 Workbook::write(const QString &sheet, const QString &cell, const QString &text, bool datetime, quint32 fill,
                        sheet::Overwrite overwrite)
{
    xlsx::CellRef ref;
    if (!check(sheet, cell, ref))
        return 0;
    const quint64 seq = ++written_;
    const xlsx::CellValue value = xlsx::classify_typed_text(text.toStdString());
    // As the office will show it.
    written_texts_[{sheet, ref.row, ref.column}] = {
        seq, value.is_number ? number_text(QByteArray::fromStdString(value.number).toDouble()) : text};
    app_->worker_->post([doc = doc_, seq, sheet, ref, value, datetime, fill, overwrite, box = mailbox_](Worker &w) {
        QString error;
        bool refused = false;
        if (w.office().write(doc, seq, sheet, ref, value, overwrite, error, refused, datetime, fill))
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
    // From the cells read at the open (and when input went off) and our writes since: the
    // window thread does not wait for the office. A formula shows its result as read then.
    xlsx::CellRef ref;
    if (!check(sheet, cell, ref))
        return QString();
    const auto own = written_texts_.find({sheet, ref.row, ref.column});
    if (own != written_texts_.end())
        return own->second.text;
    const auto it = texts_ ? texts_->find(sheet) : WorkbookTexts::const_iterator();
    return texts_ && it != texts_->end() ? it->second.at(ref) : QString();
}

QString Workbook::read_cell(const QString &sheet, const QString &cell) const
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

void Workbook::take_texts(std::shared_ptr<const WorkbookTexts> texts, quint64 upto)
{
    texts_ = std::move(texts);
    // Writes up to `upto` are in what was read; later ones came after it.
    for (auto it = written_texts_.begin(); it != written_texts_.end();)
        it = it->second.seq <= upto ? written_texts_.erase(it) : std::next(it);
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
    // Unsaved writes are stored first; the report comes through the mailbox like any other,
    // before the application's ended().
    app_->worker_->post([doc = doc_, upto = written_, box = mailbox_](Worker &w) {
        w.want_store(doc, upto, box);
        const Worker::Report last = w.store(doc);
        w.forget(doc);
        w.office().close(doc);
        w.detach(doc);
        if (last.due)
            box->post([box, last] { static_cast<Workbook *>(box->target)->report(last.upto, last.ok, last.error); });
    });
}

} // namespace calc
