#include "sheet/calc/office.h"

#include "base/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

#include <com/sun/star/awt/PosSize.hpp>
#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XTopWindow2.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/NoSuchElementException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XDocumentEventBroadcaster.hpp>
#include <com/sun/star/document/XDocumentEventListener.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ref.hxx>
#include <rtl/ustring.hxx>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <signal.h>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace css = com::sun::star;
using css::uno::Reference;
using rtl::OUString;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace calc {

namespace {

OUString ou(const QString &s)
{
    return OUString(reinterpret_cast<const sal_Unicode *>(s.utf16()), s.size());
}

QString qs(const OUString &s)
{
    return QString(reinterpret_cast<const QChar *>(s.getStr()), s.getLength());
}

// Counts the office's stores of a document: ours, and the operator's Ctrl+S in its window
// (which write the document's own content); another program's save of the file is none.
class StoreListener final : public cppu::WeakImplHelper1<css::document::XDocumentEventListener>
{
public:
    std::atomic<unsigned> stores{0};
    void SAL_CALL documentEventOccured(const css::document::DocumentEvent &e) override
    {
        if (e.EventName == "OnSaveDone" || e.EventName == "OnSaveAsDone")
            ++stores;
    }
    void SAL_CALL disposing(const css::lang::EventObject &) override {}
};

// Notes that the bridge or a document went away (office ended, operator closed the window).
class GoneListener final : public cppu::WeakImplHelper1<css::lang::XEventListener>
{
public:
    std::atomic<bool> gone{false};
    void SAL_CALL disposing(const css::lang::EventObject &) override { gone = true; }
};

// URP has no time limit of its own: a hung office blocks a call for ever. Disposing the
// bridge from another thread makes the blocked call throw at once, so a call that outlasts its
// limit is cut that way.
class Watchdog final
{
public:
    Watchdog() : thread_([this] { loop(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
            bridge_.clear();
        }
        cv_.notify_all();
        thread_.join();
    }

    void watch(const Reference<css::lang::XComponent> &bridge)
    {
        std::lock_guard<std::mutex> lock(m_);
        bridge_ = bridge;
    }
    void arm(int ms)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            deadline_ = Clock::now() + std::chrono::milliseconds(ms);
            armed_ = true;
            fired_ = false;
            interrupt_ = false;
        }
        cv_.notify_all();
    }
    // For a call with no bridge yet to cut (connecting to the office's pipe): when the limit
    // runs out the calling thread gets a signal, which ends the system call it waits in.
    void arm_interrupt(int ms)
    {
        static const bool handler_set = [] {
            struct sigaction sa {};
            sa.sa_handler = [](int) {};
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = 0; // no SA_RESTART: the waiting call returns EINTR
            return ::sigaction(interrupt_signal, &sa, nullptr) == 0;
        }();
        (void)handler_set;
        arm(ms);
        std::lock_guard<std::mutex> lock(m_);
        interrupt_ = true;
        caller_ = ::pthread_self();
    }
    // True when the limit ran out (the connection was cut).
    bool disarm()
    {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = false;
        return fired_;
    }

private:
    using Clock = std::chrono::steady_clock;
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_);
        while (!stop_) {
            if (!armed_) {
                cv_.wait(lock);
                continue;
            }
            cv_.wait_until(lock, deadline_);
            if (stop_ || !armed_ || Clock::now() < deadline_)
                continue;
            fired_ = true;
            if (interrupt_) {
                // Again every 100 ms until disarmed, should the call go back to waiting.
                ::pthread_kill(caller_, interrupt_signal);
                deadline_ = Clock::now() + std::chrono::milliseconds(100);
                continue;
            }
            armed_ = false;
            Reference<css::lang::XComponent> bridge = bridge_;
            lock.unlock();
            if (bridge.is()) {
                try {
                    bridge->dispose();
                } catch (...) {
                }
            }
            bridge.clear();
            lock.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    Reference<css::lang::XComponent> bridge_;
    Clock::time_point deadline_;
    bool armed_ = false;
    bool fired_ = false;
    bool stop_ = false;
    bool interrupt_ = false;
    pthread_t caller_{};
    static constexpr int interrupt_signal = SIGURG; // ignored by default, used by nobody here
    std::thread thread_; // last: starts once the rest is set up
};

struct PendingWrite {
    quint64 seq;
    QString sheet;
    xlsx::CellRef ref;
    xlsx::CellValue value;
    bool datetime = false; // a date-time serial: the cell shows it as one
    quint32 fill = 0;      // 0xAARRGGBB of the cell's background given with the value; 0: none
    sheet::Overwrite overwrite = sheet::Overwrite::EmptyOnly;
};

// The file's modification time and size: another program's save changes them.
struct FileStamp {
    qint64 mtime_ns = -1;
    qint64 size = -1;
    bool operator==(const FileStamp &o) const { return mtime_ns == o.mtime_ns && size == o.size; }
    static FileStamp of(const QString &path)
    {
        FileStamp stamp;
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            stamp.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            stamp.size = qint64(st.st_size);
        }
        return stamp;
    }
};

struct Doc {
    int id = 0;
    QString path;
    OUString url;
    bool ours = false; // we loaded it at first (the operator did not have it open)
    bool opened = false; // once
    bool hidden = false; // loaded hidden by us
    Reference<css::frame::XModel> model;
    rtl::Reference<GoneListener> listener;
    std::vector<PendingWrite> unsaved; // written since the last store, replayed on a reopen
    FileStamp read; // the file as the document was read from it (or stored by us) last
    rtl::Reference<StoreListener> stores; // the office's stores of the document
    unsigned stores_known = 0; // of them, ours and those the file stamp was taken after
    // A sheet looked up by name is several calls (0.5 to 4 ms measured on a visible
    // document, against 0.2 ms for one): kept for the loaded model, and checked by its name
    // at each use, so that a sheet renamed or removed meanwhile is never written.
    struct Sheet {
        Reference<css::sheet::XSpreadsheet> sheet;
        Reference<css::container::XNamed> named;
    };
    std::map<QString, Sheet> sheets;
    // The view, and the sheet we made active in it; forgotten when input goes on or off
    // (the operator may show another sheet meanwhile).
    Reference<css::sheet::XSpreadsheetView> view;
    Reference<css::view::XSelectionSupplier> selection;
    QString active;
    void forget_view()
    {
        sheets.clear();
        view.clear();
        selection.clear();
        active.clear();
    }
};

QString number_text(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

// The stored file and then its folder, so that the new content and the rename of the
// office's temporary file over the workbook both survive a power cut (the office's own
// flushing is not relied on).
bool sync_to_disk(const QString &file)
{
    const auto sync = [](const QByteArray &path, int flags) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | flags);
        if (fd < 0)
            return false;
        const bool ok = ::fsync(fd) == 0;
        ::close(fd);
        return ok;
    };
    return sync(QFile::encodeName(file), 0)
           && sync(QFile::encodeName(QFileInfo(file).absolutePath()), O_DIRECTORY);
}

// LibreOffice's lock file beside a workbook: ".~lock.<name>#".
QString lock_file(const QString &path)
{
    const QFileInfo fi(path);
    return fi.absolutePath() + QStringLiteral("/.~lock.") + fi.fileName() + QLatin1Char('#');
}

css::beans::PropertyValue property(const char *name, const css::uno::Any &value)
{
    css::beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

// By name: a sheet the operator moved is still found, one renamed or deleted is refused.
Reference<css::sheet::XSpreadsheet> sheet_of(Doc &d, const QString &sheet)
{
    const auto known = d.sheets.find(sheet);
    if (known != d.sheets.end()) {
        try {
            if (known->second.named->getName() == ou(sheet))
                return known->second.sheet;
        } catch (const css::uno::RuntimeException &) {
            // A removed sheet's object; a lost office throws again below.
        }
        d.sheets.erase(known);
    }
    const Reference<css::container::XNameAccess> sheets(
        Reference<css::sheet::XSpreadsheetDocument>(d.model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
    try {
        const Reference<css::sheet::XSpreadsheet> found(sheets->getByName(ou(sheet)), UNO_QUERY_THROW);
        d.sheets[sheet] = {found, Reference<css::container::XNamed>(found, UNO_QUERY_THROW)};
        return found;
    } catch (const css::container::NoSuchElementException &) {
        throw css::container::NoSuchElementException(ou(QStringLiteral("sheet %1 no longer exists").arg(sheet)));
    }
}

Reference<css::table::XCell> cell_of(Doc &d, const QString &sheet, xlsx::CellRef ref)
{
    return sheet_of(d, sheet)->getCellByPosition(sal_Int32(ref.column - 1), sal_Int32(ref.row - 1));
}

// A cell whose format shows no date or time gets the document's standard date-time format;
// one formatted for dates (the template's choice) keeps its own.
void give_datetime_format(const Doc &d, const Reference<css::table::XCell> &cell)
{
    const Reference<css::beans::XPropertySet> props(cell, UNO_QUERY_THROW);
    const OUString number_format = OUString::createFromAscii("NumberFormat");
    const sal_Int32 key = props->getPropertyValue(number_format).get<sal_Int32>();
    const Reference<css::util::XNumberFormats> formats =
        Reference<css::util::XNumberFormatsSupplier>(d.model, UNO_QUERY_THROW)->getNumberFormats();
    const Reference<css::beans::XPropertySet> format = formats->getByKey(key);
    const sal_Int16 type = format.is() ? format->getPropertyValue(OUString::createFromAscii("Type")).get<sal_Int16>() : 0;
    if (type & (css::util::NumberFormat::DATE | css::util::NumberFormat::TIME))
        return;
    const sal_Int32 datetime = Reference<css::util::XNumberFormatTypes>(formats, UNO_QUERY_THROW)
                                   ->getStandardFormat(css::util::NumberFormat::DATETIME, css::lang::Locale());
    props->setPropertyValue(number_format, css::uno::Any(datetime));
}

void put(Doc &d, const PendingWrite &w)
{
    const Reference<css::table::XCell> cell = cell_of(d, w.sheet, w.ref);
    // A formula is never written over, a value only when the run may replace values.
    const css::table::CellContentType type = cell->getType();
    if (type == css::table::CellContentType_FORMULA
        || (type != css::table::CellContentType_EMPTY && w.overwrite == sheet::Overwrite::EmptyOnly)) {
        const QString holds = type == css::table::CellContentType_FORMULA ? qs(cell->getFormula())
            : type == css::table::CellContentType_VALUE                   ? number_text(cell->getValue())
                                                        : qs(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString());
        throw css::uno::RuntimeException(ou(sheet::kept_cell_reason(
            QString::fromStdString(xlsx::format_cell_ref(w.ref)), holds)));
    }
    if (w.value.is_number)
        cell->setValue(QByteArray::fromStdString(w.value.number).toDouble());
    else
        Reference<css::text::XText>(cell, UNO_QUERY_THROW)->setString(ou(QString::fromStdString(w.value.text)));
    if (w.datetime && w.value.is_number)
        give_datetime_format(d, cell);
    if (w.fill)
        Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)
            ->setPropertyValue(OUString::createFromAscii("CellBackColor"), css::uno::Any(sal_Int32(w.fill & 0xFFFFFF)));
}

} // namespace

QString find_soffice(const QString &configured)
{
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable() ? configured : QString();
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (!onPath.isEmpty())
        return onPath;
    const QString inProgram = QStringLiteral(QUELLIX_LO_PROGRAM "/soffice");
    return QFileInfo(inProgram).isExecutable() ? inProgram : QString();
}

struct Office::Impl {
    OfficeOptions opt;
    Watchdog watchdog;
    Reference<css::uno::XComponentContext> local;
    Reference<css::lang::XComponent> bridge;
    rtl::Reference<GoneListener> bridge_listener;
    Reference<css::frame::XDesktop2> desktop;
    qint64 launched = 0; // the office process we started, if any
    bool visible = false;
    bool interactive = true;
    QRect placement;
    std::map<int, Doc> docs;
    int next_doc = 1;
    QString incident;
    QString connect_error; // of this batch
    bool refused = false;  // the last call failed because the office refused it
    bool lost_in_ready = false; // the connection went away while (re)opening
    std::vector<Office::Refused> refusals; // replayed writes the office refused, not yet taken
    std::vector<int> replaced; // documents read again after another program's save, not yet taken

    bool connected() const { return desktop.is() && bridge_listener.is() && !bridge_listener->gone; }
    bool drop_document(Doc &d);
    void drop_connection();
    bool connect(QString &error);
    bool launch(QString &error);
    bool ready(Doc &d, QString &error);
    bool reopen_failed(Doc &d, const css::uno::Exception &e, bool disposed, QString &error);
    bool load(Doc &d, QString &error);
    Reference<css::frame::XModel> load_url(const OUString &url, bool hidden);
    void apply_window(Doc &d, bool to_front);
    void place(Doc &d);
    void place_windows();
    Reference<css::frame::XModel> find_open(const OUString &url);
    bool started_by_us() const;
    template <class F> bool with_doc(Doc &d, int limit_ms, QString &error, F &&f);
    QString failure(const css::uno::Exception &e, bool timed_out, int limit_ms);
};

QString Office::Impl::failure(const css::uno::Exception &e, bool timed_out, int limit_ms)
{
    if (timed_out)
        return QStringLiteral("LibreOffice did not answer within %1 s").arg(limit_ms / 1000.0);
    if (!connected())
        return QStringLiteral("LibreOffice ended unexpectedly");
    const QString why = qs(e.Message);
    return why.isEmpty() ? QStringLiteral("LibreOffice refused the call") : why;
}

// Closes our window of the document without storing it; the next call loads it again.
bool Office::Impl::drop_document(Doc &d)
{
    if (!d.model.is() || !connected())
        return false;
    watchdog.arm(opt.call_ms);
    bool ok = true;
    try {
        d.model->removeEventListener(d.listener.get());
        Reference<css::util::XCloseable>(d.model, UNO_QUERY_THROW)->close(true);
    } catch (const css::uno::Exception &e) {
        qCWarning(lcSheet) << "closing" << d.path << ":" << qs(e.Message);
        ok = connected();
    }
    watchdog.disarm();
    d.model.clear();
    return ok;
}

void Office::Impl::drop_connection()
{
    for (auto &entry : docs) {
        entry.second.model.clear();
        entry.second.listener.clear();
        entry.second.forget_view();
    }
    desktop.clear();
    watchdog.watch(Reference<css::lang::XComponent>());
    if (bridge.is()) {
        try {
            bridge->dispose();
        } catch (...) {
        }
    }
    bridge.clear();
    bridge_listener.clear();
}

bool Office::Impl::launch(QString &error)
{
    const QString soffice = find_soffice(opt.soffice);
    if (soffice.isEmpty()) {
        error = QStringLiteral("LibreOffice is not installed");
        return false;
    }
    QStringList args{QStringLiteral("--accept=pipe,name=%1;urp;StarOffice.ComponentContext").arg(opt.pipe),
                     QStringLiteral("--nologo"), QStringLiteral("--norestore"), QStringLiteral("--nodefault")};
    if (!opt.profile_url.isEmpty())
        args << QStringLiteral("-env:UserInstallation=") + opt.profile_url;
    QProcess p;
    p.setProgram(soffice);
    p.setArguments(args);
    // Our own UNO bootstrap setting must not reach the office.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("URE_BOOTSTRAP"));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!p.startDetached(&pid)) {
        error = QStringLiteral("LibreOffice could not be started");
        return false;
    }
    // With an office already running on the same profile this process hands the pipe over to
    // it and ends at once; the office is then the operator's, not ours.
    launched = pid;
    qCInfo(lcSheet) << "started" << soffice << "pid" << pid;
    return true;
}

bool Office::Impl::started_by_us() const
{
    if (launched <= 0 || ::kill(pid_t(launched), 0) != 0)
        return false;
    // Guard against a reused process id: ours carries our pipe's name on its command line.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(launched));
    return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(opt.pipe.toUtf8());
}

bool Office::Impl::connect(QString &error)
{
    // The pipe to the office is written without MSG_NOSIGNAL: an office that ends while a
    // call is on its way would otherwise end this program with SIGPIPE. The write then
    // fails, the bridge is disposed, and the call is reported like any other lost office.
    static const bool pipe_signal_ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)pipe_signal_ignored;
    drop_connection();
    if (!local.is()) {
        try {
            rtl::Bootstrap::set(OUString("URE_BOOTSTRAP"), ou(QStringLiteral("vnd.sun.star.pathname:" QUELLIX_LO_PROGRAM "/fundamentalrc")));
            local = cppu::defaultBootstrap_InitialComponentContext();
        } catch (const css::uno::Exception &e) {
            error = QStringLiteral("the UNO runtime could not be set up: ") + qs(e.Message);
            return false;
        }
    }
    Reference<css::connection::XConnection> conn;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt.start_ms);
    bool started = false;
    std::chrono::steady_clock::time_point ended;
    int relaunched = 0;
    try {
        const Reference<css::connection::XConnector> connector = css::connection::Connector::create(local);
        const OUString where = ou(QStringLiteral("pipe,name=") + opt.pipe);
        for (;;) {
            try {
                // A stopped office takes no connections off its pipe: once the pipe's queue
                // is full (five) a connect waits for ever, and there is no bridge yet to cut.
                watchdog.arm_interrupt(opt.call_ms);
                conn = connector->connect(where);
                watchdog.disarm();
                break;
            } catch (const css::connection::NoConnectException &) {
                if (watchdog.disarm()) {
                    error = QStringLiteral("LibreOffice did not answer within %1 s").arg(opt.call_ms / 1000.0);
                    return false;
                }
                const auto now = std::chrono::steady_clock::now();
                if (!started) {
                    if (!launch(error))
                        return false;
                    started = true;
                } else if (now > deadline) {
                    error = QStringLiteral("LibreOffice did not start within %1 s").arg(opt.start_ms / 1000.0);
                    return false;
                } else if (::kill(pid_t(launched), 0) != 0) {
                    // Ended: it handed the pipe to a running office (which opens it within
                    // milliseconds), or it gave up (seen once on a new profile under load).
                    if (ended == std::chrono::steady_clock::time_point())
                        ended = now;
                    else if (now - ended > std::chrono::seconds(2)) {
                        if (++relaunched > 2) {
                            error = QStringLiteral("LibreOffice could not be started");
                            return false;
                        }
                        if (!launch(error))
                            return false;
                        ended = std::chrono::steady_clock::time_point();
                    }
                }
                QThread::msleep(20);
            }
        }
        const Reference<css::bridge::XBridgeFactory2> factory = css::bridge::BridgeFactory::create(local);
        Reference<css::bridge::XBridge> b = factory->createBridge(OUString(), OUString("urp"), conn, nullptr);
        bridge.set(b, UNO_QUERY_THROW);
    } catch (const css::uno::Exception &e) {
        error = QStringLiteral("LibreOffice could not be reached: ") + qs(e.Message);
        drop_connection();
        return false;
    }
    bridge_listener = new GoneListener;
    watchdog.watch(bridge);
    watchdog.arm(opt.call_ms);
    try {
        bridge->addEventListener(bridge_listener.get());
        const Reference<css::bridge::XBridge> b(bridge, UNO_QUERY_THROW);
        const Reference<css::uno::XComponentContext> remote(b->getInstance(OUString("StarOffice.ComponentContext")),
                                                             UNO_QUERY_THROW);
        desktop = css::frame::Desktop::create(remote);
    } catch (const css::uno::Exception &e) {
        error = failure(e, watchdog.disarm(), opt.call_ms);
        drop_connection();
        return false;
    }
    watchdog.disarm();
    return true;
}

Reference<css::frame::XModel> Office::Impl::find_open(const OUString &url)
{
    const Reference<css::container::XEnumeration> all = desktop->getComponents()->createEnumeration();
    while (all->hasMoreElements()) {
        // The Start Center is listed too, and is no model.
        const Reference<css::frame::XModel> model(all->nextElement(), UNO_QUERY);
        if (model.is() && model->getURL() == url)
            return model;
    }
    return Reference<css::frame::XModel>();
}

// Kept off the recent-documents list: for a document on that list every store also renders a
// thumbnail and rewrites the profile's registry, which made stores of small visible workbooks
// several times slower.
Reference<css::frame::XModel> Office::Impl::load_url(const OUString &url, bool hidden)
{
    watchdog.arm(opt.load_ms);
    const css::beans::PropertyValue props[] = {
        property("Hidden", css::uno::Any(hidden)),
        property("MacroExecutionMode", css::uno::Any(css::document::MacroExecMode::NEVER_EXECUTE)),
        property("PickListEntry", css::uno::Any(false))};
    const Reference<css::frame::XComponentLoader> loader(desktop, UNO_QUERY_THROW);
    const Reference<css::frame::XModel> model(
        loader->loadComponentFromURL(url, OUString("_blank"), 0, css::uno::Sequence<css::beans::PropertyValue>(props, 3)),
        UNO_QUERY);
    watchdog.arm(opt.call_ms);
    return model;
}

// Under the call limit (the caller arms it).
bool Office::Impl::load(Doc &d, QString &error)
{
    Reference<css::frame::XModel> model = find_open(d.url);
    if (!model.is()) {
        // A visible load of a file that another office holds waits on a "Document in Use" box
        // until someone answers it; a hidden one returns nothing at once. So a lock file is
        // tried hidden first (a stale lock of our own office loads).
        const bool locked = QFileInfo::exists(lock_file(d.path));
        if (locked && visible) {
            const Reference<css::util::XCloseable> probe(load_url(d.url, true), UNO_QUERY);
            if (probe.is())
                probe->close(true);
            else {
                error = QStringLiteral("the workbook is open in another program");
                return false;
            }
        }
        // A document loaded hidden and shown later lacks its menus and bars: when we become
        // visible it is loaded again (set_visible).
        model = load_url(d.url, !visible);
        if (!model.is()) {
            error = locked ? QStringLiteral("the workbook is open in another program")
                           : QStringLiteral("LibreOffice could not open the workbook");
            return false;
        }
        d.hidden = !visible;
        if (!d.opened)
            d.ours = true;
    }
    if (!Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY).is()) {
        if (d.ours) {
            const Reference<css::util::XCloseable> closer(model, UNO_QUERY);
            if (closer.is())
                closer->close(true);
        }
        error = QStringLiteral("not a spreadsheet workbook");
        return false;
    }
    d.model = model;
    d.forget_view();
    d.opened = true;
    d.read = FileStamp::of(d.path);
    d.stores = new StoreListener;
    d.stores_known = 0;
    const Reference<css::document::XDocumentEventBroadcaster> events(model, UNO_QUERY);
    if (events.is())
        events->addDocumentEventListener(d.stores.get());
    d.listener = new GoneListener;
    model->addEventListener(d.listener.get());
    apply_window(d, visible);
    return true;
}

void Office::Impl::apply_window(Doc &d, bool to_front)
{
    const Reference<css::frame::XController> controller = d.model->getCurrentController();
    if (!controller.is())
        return;
    const Reference<css::awt::XWindow> window = controller->getFrame()->getContainerWindow();
    // The operator's own window is never hidden by us.
    if (visible || d.ours)
        window->setVisible(visible);
    window->setEnable(interactive);
    // Placed beside the program's window, it needs no raising, and the program keeps the
    // keyboard (a scanner typing into the part field).
    if (to_front && placement.isNull()) {
        const Reference<css::awt::XTopWindow> top(window, UNO_QUERY);
        if (top.is())
            top->toFront();
    }
    place(d);
}

// Its share of the placement: the area split side by side (one above the other when the
// area is taller than wide) among the documents, in the order they were opened.
void Office::Impl::place(Doc &d)
{
    if (placement.isNull() || !visible || docs.empty())
        return;
    const Reference<css::frame::XController> controller = d.model->getCurrentController();
    if (!controller.is())
        return;
    const int n = int(docs.size());
    const int i = int(std::distance(docs.begin(), docs.find(d.id)));
    if (i >= n)
        return;
    QRect tile = placement;
    if (placement.width() >= placement.height()) {
        const int left = placement.x() + placement.width() * i / n;
        tile.setLeft(left);
        tile.setWidth(placement.x() + placement.width() * (i + 1) / n - left);
    } else {
        const int top = placement.y() + placement.height() * i / n;
        tile.setTop(top);
        tile.setHeight(placement.y() + placement.height() * (i + 1) / n - top);
    }
    const Reference<css::awt::XWindow> window = controller->getFrame()->getContainerWindow();
    // A maximised window would not take the size.
    const Reference<css::awt::XTopWindow2> top(window, UNO_QUERY);
    if (top.is() && top->getIsMaximized())
        top->setIsMaximized(false);
    window->setPosSize(tile.x(), tile.y(), tile.width(), tile.height(), css::awt::PosSize::POSSIZE);
}

void Office::Impl::place_windows()
{
    if (placement.isNull() || !visible)
        return;
    for (auto &entry : docs) {
        QString error;
        with_doc(entry.second, opt.call_ms, error, [&](Doc &x) { place(x); });
    }
}

// Connects and (re)opens the document when needed; a reopened one gets its unsaved writes
// again.
bool Office::Impl::ready(Doc &d, QString &error)
{
    lost_in_ready = false;
    if (!connected()) {
        if (desktop.is())
            incident = QStringLiteral("LibreOffice ended unexpectedly");
        // A start that failed is not tried again for every reading of the same batch.
        if (!connect_error.isEmpty()) {
            error = connect_error;
            return false;
        }
        if (!connect(error)) {
            connect_error = error;
            return false;
        }
    }
    if (d.model.is() && !d.listener->gone)
        return true;
    const bool reopening = !d.unsaved.empty();
    d.model.clear();
    watchdog.arm(opt.call_ms);
    try {
        if (!load(d, error)) {
            watchdog.disarm();
            return false;
        }
        if (reopening) {
            qCWarning(lcSheet) << "reopened" << d.path << "and wrote" << d.unsaved.size() << "unsaved cells again";
            std::vector<PendingWrite> kept;
            for (const PendingWrite &w : d.unsaved) {
                try {
                    put(d, w);
                    kept.push_back(w);
                } catch (const css::uno::Exception &e) {
                    if (!connected() || d.listener->gone)
                        throw;
                    // Refused by the office: its sheet is not in the file as it is now
                    // (renamed or removed in another program). Never to be stored, so not
                    // kept, and told, so that the store after this does not speak for it.
                    const QString why = qs(e.Message);
                    qCWarning(lcSheet) << "write" << w.seq << "refused on the reopened workbook:" << why;
                    refusals.push_back({d.id, w.seq, why.isEmpty() ? QStringLiteral("LibreOffice refused the call") : why});
                }
            }
            d.unsaved.swap(kept);
        }
    } catch (const css::lang::DisposedException &e) {
        return reopen_failed(d, e, true, error);
    } catch (const css::uno::Exception &e) {
        return reopen_failed(d, e, false, error);
    }
    watchdog.disarm();
    return true;
}

bool Office::Impl::reopen_failed(Doc &d, const css::uno::Exception &e, bool disposed, QString &error)
{
    const bool timed_out = watchdog.disarm();
    error = failure(e, timed_out, opt.call_ms);
    d.model.clear();
    // A bridge or desktop that went away under us: an office that is ending.
    lost_in_ready = !timed_out && (disposed || !connected());
    if (lost_in_ready || !connected())
        drop_connection();
    return false;
}

// Runs `f` on the document under a time limit. A connection that ended or a document that
// was closed is taken up again once (reopening it); a hung office is not waited for again.
template <class F> bool Office::Impl::with_doc(Doc &d, int limit_ms, QString &error, F &&f)
{
    refused = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ready(d, error)) {
            // An office that was ending as we connected (just told to quit, or closed by
            // the operator) is not the end: the next attempt starts one.
            if (attempt == 0 && lost_in_ready)
                continue;
            return false;
        }
        watchdog.arm(limit_ms);
        try {
            f(d);
            if (watchdog.disarm()) // the limit ran out just as the call returned
                throw css::lang::DisposedException();
            return true;
        } catch (const css::uno::Exception &e) {
            const bool timed_out = watchdog.disarm();
            error = failure(e, timed_out, limit_ms);
            if (timed_out) {
                incident = error;
                drop_connection();
                return false;
            }
            if (connected() && !d.listener->gone) {
                // The office refused the call itself; check the document is still there.
                try {
                    watchdog.arm(opt.call_ms);
                    d.model->getURL();
                    watchdog.disarm();
                    refused = true;
                    return false;
                } catch (const css::uno::Exception &) {
                    watchdog.disarm();
                    d.listener->gone = true;
                }
            }
            qCWarning(lcSheet) << "lost" << d.path << ":" << error;
        }
    }
    return false;
}

Office::Office(OfficeOptions options) : d(std::make_unique<Impl>())
{
    d->opt = std::move(options);
    if (d->opt.pipe.isEmpty())
        d->opt.pipe = QStringLiteral("quellix-%1").arg(::getuid());
}

Office::~Office()
{
    d->drop_connection();
    d->docs.clear();
    d->local.clear();
}

Office::Opened Office::open(const QString &path)
{
    Opened result;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        result.error = QStringLiteral("the workbook was not found");
        return result;
    }
    int id = 0;
    for (const auto &entry : d->docs)
        if (entry.second.path == canonical)
            id = entry.first;
    if (id == 0) {
        Doc doc;
        doc.path = canonical;
        if (osl::FileBase::getFileURLFromSystemPath(ou(canonical), doc.url) != osl::FileBase::E_None) {
            result.error = QStringLiteral("the workbook's path cannot be given to LibreOffice");
            return result;
        }
        id = d->next_doc++;
        doc.id = id;
        d->docs.emplace(id, std::move(doc));
    }
    result.sheets = sheet_names(id, result.error);
    if (result.sheets.isEmpty()) {
        if (result.error.isEmpty())
            result.error = QStringLiteral("the workbook has no sheets");
        d->docs.erase(id);
        return result;
    }
    result.doc = id;
    if (d->docs.size() > 1)
        d->place_windows(); // the others make room
    return result;
}

bool Office::write(int doc, quint64 seq, const QString &sheet, xlsx::CellRef ref, const xlsx::CellValue &value,
                   sheet::Overwrite overwrite, QString &error, bool &refused, bool datetime, quint32 fill)
{
    refused = false;
    const auto it = d->docs.find(doc);
    if (it == d->docs.end()) {
        error = QStringLiteral("the workbook is closed");
        return false;
    }
    Doc &dd = it->second;
    // Kept first: a reopen on the way writes it together with the others not yet stored.
    const PendingWrite w{seq, sheet, ref, value, datetime, fill, overwrite};
    dd.unsaved.push_back(w);
    const bool ok = d->with_doc(dd, d->opt.call_ms, error, [&](Doc &x) { put(x, w); });
    refused = d->refused;
    if (refused) {
        // The caller tells this refusal: not kept, and not told a second time should a
        // reopen on the way have refused it too.
        const auto same = [seq](const auto &x) { return x.seq == seq; };
        dd.unsaved.erase(std::remove_if(dd.unsaved.begin(), dd.unsaved.end(), same), dd.unsaved.end());
        auto &r = d->refusals;
        r.erase(std::remove_if(r.begin(), r.end(), [&](const Refused &x) { return x.doc == doc && same(x); }), r.end());
    }
    return ok;
}

QString Office::cell_text(int doc, const QString &sheet, xlsx::CellRef ref, QString &error)
{
    const auto it = d->docs.find(doc);
    if (it == d->docs.end()) {
        error = QStringLiteral("the workbook is closed");
        return QString();
    }
    QString text;
    d->with_doc(it->second, d->opt.call_ms, error, [&](Doc &x) {
        const Reference<css::table::XCell> cell = cell_of(x, sheet, ref);
        const css::table::CellContentType type = cell->getType();
        bool number = type == css::table::CellContentType_VALUE;
        if (type == css::table::CellContentType_FORMULA) {
            // What the formula shows now.
            const Reference<css::beans::XPropertySet> props(cell, UNO_QUERY_THROW);
            sal_Int32 result = 0;
            props->getPropertyValue(OUString("FormulaResultType2")) >>= result;
            number = result == css::sheet::FormulaResult::VALUE;
        }
        if (type == css::table::CellContentType_EMPTY)
            text.clear();
        else if (number)
            text = number_text(cell->getValue());
        else
            text = qs(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString());
    });
    return text;
}

bool Office::activate(int doc, const QString &sheet, xlsx::CellRef ref, QString &error)
{
    const auto it = d->docs.find(doc);
    if (it == d->docs.end()) {
        error = QStringLiteral("the workbook is closed");
        return false;
    }
    return d->with_doc(it->second, d->opt.call_ms, error, [&](Doc &x) {
        const Reference<css::sheet::XSpreadsheet> sh = sheet_of(x, sheet);
        if (!x.view.is()) {
            const Reference<css::frame::XController> controller = x.model->getCurrentController();
            x.view.set(controller, UNO_QUERY_THROW);
            x.selection.set(controller, UNO_QUERY_THROW);
            x.active.clear();
        }
        if (x.active != sheet) {
            x.view->setActiveSheet(sh);
            x.active = sheet;
        }
        const Reference<css::table::XCellRange> range = sh->getCellRangeByPosition(
            sal_Int32(ref.column - 1), sal_Int32(ref.row - 1), sal_Int32(ref.column - 1), sal_Int32(ref.row - 1));
        x.selection->select(css::uno::Any(range));
    });
}

bool Office::store(int doc, QString &error)
{
    const auto it = d->docs.find(doc);
    if (it == d->docs.end()) {
        error = QStringLiteral("the workbook is closed");
        return false;
    }
    Doc &dd = it->second;
    bool replaced = false;
    const auto store_unless_replaced = [&](Doc &x) {
        // Looked at once the document is in hand: a reopen just now has read the file. A
        // file the office itself stored since (the operator's Ctrl+S) holds the document.
        const unsigned stores = x.stores.is() ? x.stores->stores.load() : 0;
        replaced = !(FileStamp::of(x.path) == x.read) && stores <= x.stores_known;
        if (replaced)
            return;
        x.stores_known = std::max(x.stores_known, stores);
        Reference<css::frame::XStorable>(x.model, UNO_QUERY_THROW)->store();
        ++x.stores_known; // its own event may come later
    };
    if (!d->with_doc(dd, d->opt.store_ms, error, store_unless_replaced))
        return false;
    if (replaced && dd.ours && d->drop_document(dd)) {
        // Our own window: the file is read again and the writes not yet stored are written
        // onto it (those it refuses are told), then stored.
        qCWarning(lcSheet) << dd.path << "was saved by another program: read again";
        d->replaced.push_back(dd.id);
        if (!d->with_doc(dd, d->opt.store_ms, error, store_unless_replaced))
            return false;
    }
    if (replaced) {
        // The office holds the document as it was before that save; storing it would throw
        // the other program's work away without a word. The writes stay pending.
        qCWarning(lcSheet) << dd.path << "was saved by another program since LibreOffice read it; not stored";
        error = QStringLiteral("another program saved the workbook since LibreOffice opened it: reload it in "
                               "LibreOffice");
        return false;
    }
    if (!sync_to_disk(dd.path)) {
        error = QStringLiteral("the workbook could not be synced to disk");
        return false;
    }
    dd.read = FileStamp::of(dd.path);
    dd.unsaved.clear();
    return true;
}

QStringList Office::sheet_names(int doc, QString &error)
{
    QStringList names;
    const auto it = d->docs.find(doc);
    if (it == d->docs.end())
        return names;
    d->with_doc(it->second, d->opt.call_ms, error, [&](Doc &x) {
        const Reference<css::container::XNameAccess> sheets(
            Reference<css::sheet::XSpreadsheetDocument>(x.model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        for (const OUString &name : sheets->getElementNames())
            names << qs(name);
    });
    return names;
}

bool Office::read_texts(int doc, WorkbookTexts &texts, QString &error)
{
    const auto it = d->docs.find(doc);
    if (it == d->docs.end()) {
        error = QStringLiteral("the workbook is closed");
        return false;
    }
    QStringList names;
    if (!d->with_doc(it->second, d->opt.call_ms, error, [&](Doc &x) {
            const Reference<css::container::XNameAccess> sheets(
                Reference<css::sheet::XSpreadsheetDocument>(x.model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
            for (const OUString &name : sheets->getElementNames())
                names << qs(name);
        }))
        return false;
    for (const QString &name : qAsConst(names)) {
        SheetTexts sheet;
        if (!d->with_doc(it->second, d->opt.call_ms, error, [&](Doc &x) {
                const Reference<css::sheet::XSpreadsheet> sh = sheet_of(x, name);
                const Reference<css::sheet::XSheetCellCursor> cursor = sh->createCursor();
                Reference<css::sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
                const css::table::CellRangeAddress end =
                    Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
                sheet.rows = std::uint32_t(end.EndRow + 1);
                sheet.columns = std::uint32_t(end.EndColumn + 1);
            }))
            return false;
        sheet.texts.resize(size_t(sheet.rows) * sheet.columns);
        // In slices of about 100,000 cells, each under the call limit.
        const std::uint32_t step = std::max<std::uint32_t>(1, 100000 / sheet.columns);
        for (std::uint32_t top = 0; top < sheet.rows; top += step) {
            const std::uint32_t bottom = std::min(sheet.rows, top + step);
            if (!d->with_doc(it->second, d->opt.call_ms, error, [&](Doc &x) {
                    const Reference<css::sheet::XCellRangeData> range(
                        sheet_of(x, name)->getCellRangeByPosition(0, sal_Int32(top), sal_Int32(sheet.columns - 1),
                                                   sal_Int32(bottom - 1)),
                        UNO_QUERY_THROW);
                    const css::uno::Sequence<css::uno::Sequence<css::uno::Any>> rows = range->getDataArray();
                    for (sal_Int32 r = 0; r < rows.getLength(); ++r)
                        for (sal_Int32 c = 0; c < rows[r].getLength() && c < sal_Int32(sheet.columns); ++c) {
                            QString &text = sheet.texts[size_t(top + std::uint32_t(r)) * sheet.columns + size_t(c)];
                            double number = 0;
                            OUString string;
                            if (rows[r][c] >>= string)
                                text = qs(string);
                            else if (rows[r][c] >>= number)
                                text = number_text(number);
                        }
                }))
                return false;
        }
        texts[name] = std::move(sheet);
    }
    return true;
}

std::vector<int> Office::take_replaced()
{
    std::vector<int> taken;
    taken.swap(d->replaced);
    return taken;
}

std::vector<Office::Refused> Office::take_refused()
{
    std::vector<Refused> taken;
    taken.swap(d->refusals);
    return taken;
}

bool Office::has_unsaved(int doc) const
{
    const auto it = d->docs.find(doc);
    return it != d->docs.end() && !it->second.unsaved.empty();
}

void Office::close(int doc)
{
    const auto it = d->docs.find(doc);
    if (it == d->docs.end())
        return;
    Doc &dd = it->second;
    if (d->connected() && dd.model.is() && !dd.listener->gone) {
        d->watchdog.arm(d->opt.call_ms);
        try {
            dd.model->removeEventListener(dd.listener.get());
            const Reference<css::document::XDocumentEventBroadcaster> events(dd.model, UNO_QUERY);
            if (events.is() && dd.stores.is())
                events->removeDocumentEventListener(dd.stores.get());
            if (dd.ours) {
                Reference<css::util::XCloseable>(dd.model, UNO_QUERY_THROW)->close(true);
            } else {
                // The operator's own document: left open, and given back to the operator.
                const Reference<css::frame::XController> controller = dd.model->getCurrentController();
                if (controller.is())
                    controller->getFrame()->getContainerWindow()->setEnable(true);
            }
        } catch (const css::uno::Exception &e) {
            qCWarning(lcSheet) << "closing" << dd.path << ":" << qs(e.Message);
        }
        d->watchdog.disarm();
    }
    d->docs.erase(it);
}

void Office::set_placement(const QRect &area)
{
    if (area == d->placement)
        return;
    d->placement = area;
    d->place_windows();
}

void Office::set_visible(bool visible)
{
    d->visible = visible;
    for (auto &entry : d->docs) {
        Doc &doc = entry.second;
        if (visible && doc.ours && doc.hidden && doc.model.is() && d->connected()) {
            // Loaded again visibly (with menus and bars); writes not yet stored are replayed.
            d->watchdog.arm(d->opt.call_ms);
            try {
                doc.model->removeEventListener(doc.listener.get());
                Reference<css::util::XCloseable>(doc.model, UNO_QUERY_THROW)->close(true);
            } catch (const css::uno::Exception &) {
            }
            d->watchdog.disarm();
            doc.model.clear();
        }
        QString error;
        d->with_doc(doc, d->opt.call_ms, error, [&](Doc &x) { d->apply_window(x, visible); });
    }
}

void Office::set_interactive(bool interactive)
{
    d->interactive = interactive;
    for (auto &entry : d->docs) {
        entry.second.forget_view();
        QString error;
        d->with_doc(entry.second, d->opt.call_ms, error, [&](Doc &x) { d->apply_window(x, false); });
    }
}

void Office::quit()
{
    while (!d->docs.empty())
        close(d->docs.begin()->first);
    bool ending = false;
    if (d->connected() && d->started_by_us()) {
        d->watchdog.arm(d->opt.call_ms);
        try {
            bool others = false;
            const Reference<css::container::XEnumeration> all = d->desktop->getComponents()->createEnumeration();
            while (!others && all->hasMoreElements())
                others = Reference<css::frame::XModel>(all->nextElement(), UNO_QUERY).is();
            if (!others) {
                ending = true; // terminating may cut the bridge under the call
                ending = d->desktop->terminate();
            }
        } catch (const css::uno::Exception &) {
        }
        d->watchdog.disarm();
    }
    d->drop_connection();
    // Until it is gone its pipe still takes connections that then die: the next engine (the
    // loader's, say) must find no office, or a new one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(d->opt.call_ms);
    while (ending && d->started_by_us() && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(20);
}

void Office::begin_batch()
{
    d->connect_error.clear();
}

QString Office::take_incident()
{
    QString s;
    s.swap(d->incident);
    return s;
}

} // namespace calc
