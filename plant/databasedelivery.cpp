#include "plant/databasedelivery.h"

#include "plant/journalreader.h"
#include "plant/plantstate.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <libpq-fe.h>
#include <poll.h>

Q_LOGGING_CATEGORY(lcPlant, "qlx.plant", QtInfoMsg)

namespace plant {

namespace {

LinkError classify(const QString &message)
{
    if (message.contains(QLatin1String("password authentication failed"))
        || message.contains(QLatin1String("no password supplied"))
        || message.contains(QLatin1String("authentication failed"))
        || message.contains(QLatin1String("role \""), Qt::CaseInsensitive))
        return LinkError::Authentication;
    if (message.contains(QLatin1String("SSL"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
        return LinkError::Tls;
    // Whatever else ends a connection (refused, reset, a server starting up or going down)
    // is the server out of reach for now.
    return LinkError::Unreachable;
}

QString utc_now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// One element of a PostgreSQL array literal: quoted, with quote and backslash escaped.
void append_element(QByteArray &array, const QString *value)
{
    if (array.size() > 1)
        array += ',';
    if (!value) {
        array += "NULL";
        return;
    }
    array += '"';
    const QByteArray utf8 = value->toUtf8();
    for (const char c : utf8) {
        if (c == '"' || c == '\\')
            array += '\\';
        array += c;
    }
    array += '"';
}
void append_element(QByteArray &array, const std::optional<QString> &value)
{
    append_element(array, value ? &*value : nullptr);
}
void append_number(QByteArray &array, int64_t value)
{
    if (array.size() > 1)
        array += ',';
    array += QByteArray::number(qlonglong(value));
}

// One statement is one transaction: the readings, their fates and the mark commit together
// or not at all. Row-level security lets a station's role insert its own station's rows
// only and update only its own mark. The inserts name no conflict target and return
// nothing: either would need the right to read the table, which a station has not, and
// without a target a plant may re-key its tables (a time-partitioned table's key holds the
// arrival time) without a change here. A reading sent again matches its own row on every
// unique key, so only a resend is skipped.
const char *const deliver_sql =
    "WITH r AS ("
    " INSERT INTO plant.readings (reading_id, station_id, seq, arrived_utc, utc_offset_s, item,"
    "  tool_address, tool_name, value, unit, refused, context)"
    " SELECT u.id, $1::uuid, u.seq, u.at, u.off, u.item, u.addr, u.name, u.value, u.unit, u.refused, u.ctx"
    " FROM unnest($2::uuid[], $3::bigint[], $4::timestamptz[], $5::int[], $6::int[], $7::text[],"
    "  $8::text[], $9::text[], $10::text[], $11::text[], $12::jsonb[])"
    "  AS u(id, seq, at, off, item, addr, name, value, unit, refused, ctx)"
    " ON CONFLICT DO NOTHING),"
    " f AS ("
    " INSERT INTO plant.fates (station_id, fate_id, seq, at_utc, fate, workbook, sheet, cell, reason)"
    " SELECT $1::uuid, u.id, u.seq, u.at, u.fate, u.workbook, u.sheet, u.cell, u.reason"
    " FROM unnest($13::bigint[], $14::bigint[], $15::timestamptz[], $16::text[], $17::text[],"
    "  $18::text[], $19::text[], $20::text[]) AS u(id, seq, at, fate, workbook, sheet, cell, reason)"
    " ON CONFLICT DO NOTHING)"
    " UPDATE plant.stations SET delivered_seq = greatest(delivered_seq, $21::bigint),"
    "  delivered_fate = greatest(delivered_fate, $22::bigint), delivered_at = now()"
    " WHERE station_id = $1::uuid"
    " RETURNING delivered_seq, delivered_fate";

} // namespace

PgConnection::~PgConnection() { close(); }

void PgConnection::close()
{
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
}

bool PgConnection::connect(const DatabaseSettings &s, Clock::duration timeout,
                           const std::function<bool()> &interrupted, LinkError *kind, QString *error)
{
    close();
    interrupted_ = interrupted;
    QByteArray password;
    if (!read_secret_file(s.password_file, &password, error)) {
        *kind = LinkError::Password;
        return false;
    }
    const QByteArray host = s.host.toUtf8(), port = QByteArray::number(s.port),
                     db = s.database.toUtf8(), user = s.user.toUtf8(), mode = s.sslmode.toUtf8(),
                     ca = s.ca_file.toUtf8(),
                     seconds = QByteArray::number(qMax<qint64>(2, std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    std::vector<const char *> keys = {"host", "port", "dbname", "user", "sslmode", "connect_timeout",
                                      "keepalives", "keepalives_idle", "keepalives_interval",
                                      "keepalives_count", "tcp_user_timeout", "application_name"};
    std::vector<const char *> values = {host.constData(), port.constData(), db.constData(),
                                        user.constData(), mode.constData(), seconds.constData(),
                                        "1", "5", "2", "3", "10000", "QLX station"};
    if (!password.isEmpty()) {
        keys.push_back("password");
        values.push_back(password.constData());
    }
    if (!ca.isEmpty()) {
        keys.push_back("sslrootcert");
        values.push_back(ca.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
    password.fill('\0');
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
        *error = conn_ ? QString::fromUtf8(PQerrorMessage(conn_)).trimmed() : QStringLiteral("out of memory");
        *kind = classify(*error);
        close();
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    PostgresPollingStatusType poll_state = PGRES_POLLING_WRITING;
    while (poll_state != PGRES_POLLING_OK && poll_state != PGRES_POLLING_FAILED) {
        pollfd fd{PQsocket(conn_), short(poll_state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (interrupted_() || Clock::now() >= deadline) {
            *kind = LinkError::Timeout;
            *error = QString();
            close();
            return false;
        }
        if (::poll(&fd, 1, 100) == 0)
            continue;
        poll_state = PQconnectPoll(conn_);
    }
    if (poll_state == PGRES_POLLING_FAILED) {
        *error = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
        *kind = classify(*error);
        close();
        return false;
    }
    PQsetnonblocking(conn_, 1);
    return true;
}

bool PgConnection::exec(const char *sql, const std::vector<QByteArray> &params, Clock::duration timeout,
                        std::vector<std::vector<QByteArray>> *rows, LinkError *kind, QString *error)
{
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const QByteArray &p : params)
        values.push_back(p.isNull() ? nullptr : p.constData());
    const auto deadline = Clock::now() + timeout;
    auto timed_out = [&] {
        *kind = LinkError::Timeout;
        *error = QString();
        close(); // whether it committed is read from the mark on the next connection
        return false;
    };
    if (!PQsendQueryParams(conn_, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0)) {
        *error = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
        *kind = LinkError::Unreachable;
        close();
        return false;
    }
    int flushed;
    while ((flushed = PQflush(conn_)) == 1) {
        pollfd fd{PQsocket(conn_), POLLOUT | POLLIN, 0};
        if (interrupted_() || Clock::now() >= deadline)
            return timed_out();
        if (::poll(&fd, 1, 100) > 0 && (fd.revents & POLLIN))
            PQconsumeInput(conn_);
    }
    bool ok = flushed == 0;
    if (!ok)
        *error = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
    while (ok) {
        while (PQisBusy(conn_)) {
            pollfd fd{PQsocket(conn_), POLLIN, 0};
            if (interrupted_() || Clock::now() >= deadline)
                return timed_out();
            if (::poll(&fd, 1, 100) > 0 && !PQconsumeInput(conn_)) {
                *error = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
        PGresult *res = PQgetResult(conn_);
        if (!res)
            break;
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_TUPLES_OK && rows) {
            rows->clear();
            for (int r = 0; r < PQntuples(res); ++r) {
                std::vector<QByteArray> row;
                for (int c = 0; c < PQnfields(res); ++c)
                    row.emplace_back(PQgetvalue(res, r, c), PQgetlength(res, r, c));
                rows->push_back(std::move(row));
            }
        } else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            *error = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
            const QByteArray state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            // 42501: insufficient privilege, row-level security included.
            *kind = state == "42501" ? LinkError::NotRegistered : LinkError::Refused;
            PQclear(res);
            while ((res = PQgetResult(conn_)))
                PQclear(res);
            return false;
        }
        PQclear(res);
    }
    if (!ok) {
        *kind = LinkError::Unreachable;
        close();
        return false;
    }
    return true;
}

DatabaseDelivery::DatabaseDelivery(DatabaseSettings settings, QString journal_path, QString state_path)
    : settings_(std::move(settings)), journal_path_(std::move(journal_path)), state_path_(std::move(state_path))
{
}

DatabaseDelivery::~DatabaseDelivery() { stop(); }

void DatabaseDelivery::fail(LinkError kind, const QString &error)
{
    const LinkStatus before = status();
    if (before.error != kind || before.last_error != error) // once per fault, not per retry
        qCWarning(lcPlant) << "plant database:" << describe(kind, error);
    update([&](LinkStatus &s) {
        s.state = LinkStatus::State::Offline;
        s.error = kind;
        s.last_error = error;
    });
}

bool DatabaseDelivery::connect_and_resume(JournalReader &journal, PlantState &state)
{
    update([](LinkStatus &s) { s.state = LinkStatus::State::Connecting; });
    LinkError kind = LinkError::None;
    QString error;
    if (!pg_.connect(settings_, std::chrono::seconds(10), [this] { return stopping(); }, &kind, &error)) {
        if (!stopping())
            fail(kind, error);
        return false;
    }
    std::vector<std::vector<QByteArray>> rows;
    if (!pg_.exec("SELECT delivered_seq, delivered_fate FROM plant.stations WHERE station_id = $1::uuid",
                  {station_id_.toUtf8()}, std::chrono::seconds(10), &rows, &kind, &error)) {
        fail(kind, error);
        pg_.close();
        return false;
    }
    if (rows.empty()) {
        fail(LinkError::NotRegistered, station_id_);
        pg_.close();
        return false;
    }
    // The database's mark is the truth: after a crash between its commit and the local
    // cursor it is ahead, after a restore of the database from a backup it is behind.
    seq_ = rows[0][0].toLongLong();
    fate_ = rows[0][1].toLongLong();
    state.rewind(PlantState::db_seq, seq_);
    state.rewind(PlantState::db_fate, fate_);
    state.advance(PlantState::db_seq, seq_, nullptr, 0, seq_ > 0 ? utc_now() : QString());
    const int64_t last = journal.last_seq();
    update([&](LinkStatus &s) {
        s.state = LinkStatus::State::Online;
        s.error = LinkError::None;
        s.last_error.clear();
        s.delivered_seq = seq_;
        s.backlog = last > seq_ ? last - seq_ : 0;
    });
    if (delivered_ && seq_ > 0)
        delivered_(seq_);
    return true;
}

bool DatabaseDelivery::deliver_batch(JournalReader &journal, PlantState &state, bool *idle)
{
    *idle = false;
    std::vector<JournalReading> readings;
    std::vector<JournalFate> fates;
    if (!journal.readings_after(seq_, batch_rows, &readings)) {
        fail(LinkError::Journal, journal.last_error());
        return false;
    }
    const int64_t up_to = readings.empty() ? seq_ : readings.back().seq;
    if (!journal.fates_after(fate_, up_to, batch_rows, &fates)) {
        fail(LinkError::Journal, journal.last_error());
        return false;
    }
    if (readings.empty() && fates.empty()) {
        *idle = true;
        return true;
    }
    std::vector<QByteArray> p(22, QByteArray("{"));
    p[0] = station_id_.toUtf8();
    for (const JournalReading &r : readings) {
        append_element(p[1], &r.reading_id);
        append_number(p[2], r.seq);
        append_element(p[3], &r.arrived_utc);
        append_number(p[4], r.utc_offset_s);
        append_number(p[5], r.item);
        append_element(p[6], &r.tool_address);
        append_element(p[7], &r.tool_name);
        append_element(p[8], r.value);
        append_element(p[9], r.unit);
        append_element(p[10], r.refused);
        append_element(p[11], r.context);
    }
    for (const JournalFate &f : fates) {
        append_number(p[12], f.id);
        append_number(p[13], f.seq);
        append_element(p[14], &f.at_utc);
        append_element(p[15], &f.fate);
        append_element(p[16], f.workbook);
        append_element(p[17], f.sheet);
        append_element(p[18], f.cell);
        append_element(p[19], f.reason);
    }
    for (int i = 1; i < 20; ++i)
        p[size_t(i)] += '}';
    p[20] = QByteArray::number(qlonglong(up_to));
    p[21] = QByteArray::number(qlonglong(fates.empty() ? fate_ : fates.back().id));
    std::vector<std::vector<QByteArray>> rows;
    LinkError kind = LinkError::None;
    QString error;
    if (!pg_.exec(deliver_sql, p, std::chrono::seconds(15), &rows, &kind, &error)) {
        if (!stopping())
            fail(kind, error);
        pg_.close();
        return false;
    }
    if (rows.empty()) {
        fail(LinkError::NotRegistered, station_id_);
        pg_.close();
        return false;
    }
    const int64_t committed_seq = rows[0][0].toLongLong(), committed_fate = rows[0][1].toLongLong();
    if (after_commit_)
        after_commit_(committed_seq);
    const QString at = utc_now();
    seq_ = committed_seq;
    fate_ = committed_fate;
    state.advance(PlantState::db_seq, seq_, PlantState::db_fate, fate_, at);
    const int64_t last = journal.last_seq();
    update([&](LinkStatus &s) {
        s.delivered_seq = seq_;
        s.backlog = last > seq_ ? last - seq_ : 0;
        s.last_delivery_utc = at;
    });
    if (delivered_)
        delivered_(seq_);
    return true;
}

void DatabaseDelivery::run()
{
    JournalReader journal;
    PlantState state;
    QString error;
    while (!journal.open(journal_path_, &error) || !state.open(state_path_, &error)) {
        fail(LinkError::Journal, error);
        if (stopping())
            return;
        wait(std::chrono::seconds(1));
    }
    seq_ = state.position(PlantState::db_seq);
    fate_ = state.position(PlantState::db_fate);
    auto backoff = std::chrono::milliseconds(200);
    while (!stopping()) {
        if (station_id_.isEmpty()) {
            station_id_ = journal.station_id();
            if (station_id_.isEmpty()) {
                wait(std::chrono::milliseconds(500));
                continue;
            }
        }
        if (!pg_.is_open() && !connect_and_resume(journal, state)) {
            wait(backoff);
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::seconds(10));
            continue;
        }
        bool idle = false;
        if (!deliver_batch(journal, state, &idle)) {
            wait(backoff);
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::seconds(10));
            continue;
        }
        backoff = std::chrono::milliseconds(200);
        if (idle) {
            const int64_t last = journal.last_seq();
            update([&](LinkStatus &s) { s.backlog = last > seq_ ? last - seq_ : 0; });
            // Woken at each new reading; the poll covers a writer that does not say so.
            wait(std::chrono::milliseconds(250));
        }
    }
    pg_.close();
}

} // namespace plant
