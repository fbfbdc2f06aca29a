#include "acquisition/devicerows.h"

#include "base/config.h"

#include <algorithm>

namespace {

const QString table_key = QStringLiteral("/MAIN/table");

SheetEntry fresh_entry(const QString &name, const QString &position, int direction)
{
    SheetEntry entry;
    entry.current_position = position;
    entry.initial_position = position;
    entry.sheet_name = name;
    entry.first_write = true;
    entry.direction = direction;
    return entry;
}

} // namespace

DeviceRows::DeviceRows(QObject *parent) : QObject(parent)
{
    save_timer.setSingleShot(true);
    save_timer.setInterval(1000);
    connect(&save_timer, &QTimer::timeout, this, [this] { save(); });
}

DeviceRows::~DeviceRows()
{
    if (save_timer.isActive())
        save();
    qDeleteAll(rows_);
}

void DeviceRows::save_soon()
{
    if (!save_timer.isActive())
        save_timer.start();
}

int DeviceRows::index_of(const DeviceRow *row) const
{
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_.at(i) == row)
            return i;
    return -1;
}

int DeviceRows::row_of_worker(const QObject *worker) const
{
    for (int i = 0; i < rows_.size(); ++i)
        if (&rows_.at(i)->worker == worker)
            return i;
    return -1;
}

DeviceRows::AddResult DeviceRows::add(const QString &name, const QString &address)
{
    if (rows_.size() >= max_rows)
        return AddResult::TableFull;
    for (const DeviceRow *row : qAsConst(rows_))
        if (row->mac == address)
            return AddResult::AlreadyThere;
    StoredRow content;
    content.true_name = name;
    content.name = name;
    content.mac = address;
    content.excel_path = QStringLiteral("...");
    append(content);
    emit row_added(rows_.size() - 1);
    return AddResult::Added;
}

DeviceRow *DeviceRows::append(const StoredRow &content)
{
    auto *row = new DeviceRow;
    row->serial = ++last_serial_;
    row->true_name = content.true_name;
    row->name = content.name;
    row->mac = content.mac;
    row->excel_path = content.excel_path;
    row->quality = content.quality;
    row->part_column = content.part_column;
    for (const StoredSheet &sheet : content.sheets) {
        SheetEntry entry = fresh_entry(sheet.sheet_name, sheet.position, sheet.direction);
        // Where a run had got to, so that the next one can go on after it; every start still
        // resets the position to the initial one unless the operator chooses to go on.
        if (!sheet.current_position.isEmpty()) {
            entry.current_position = sheet.current_position;
            entry.first_write = false;
        }
        row->sheet_entries.append(entry);
    }
    rows_.append(row);
    emit row_made(row);
    return row;
}

void DeviceRows::remove(int r)
{
    if (r < 0 || r >= rows_.size())
        return;
    DeviceRow *row = rows_.takeAt(r);
    disconnect(&row->worker, &BleThread::receive_data, nullptr, nullptr);
    disconnect(&row->worker, &BleThread::connect_state, nullptr, nullptr);
    delete row; // its worker tells BlueZ to disconnect as it goes
    emit row_removed(r);
    emit setup_changed();
}

QList<DeviceRows::Shown> DeviceRows::restore(int *ignored_rows)
{
    qDeleteAll(rows_);
    rows_.clear();
    QList<Shown> shown;
    const QList<StoredRow> stored =
        table_from_json(read_config(config_path(), table_key, QString()).toString(), ignored_rows);
    // The set-up comes back as it was left, bindings and ticks included, unless switched off.
    const bool resume = resume_at_start();
    for (const StoredRow &content : stored) {
        DeviceRow *row = append(content);
        row->rebind = resume && content.bound;
        row->checked = resume && content.selected;
        // The selector shows the first sheet of the stored name (the first sheet when none
        // has it); the position and direction are those of the last sheet of that name.
        // With none, the position stays empty and the direction "up".
        Shown s;
        for (int i = 0; i < content.sheets.size(); ++i) {
            const StoredSheet &sheet = content.sheets.at(i);
            if (sheet.sheet_name != content.cur_sheet)
                continue;
            if (row->selected_sheet < 0)
                row->selected_sheet = i;
            s.position = sheet.position;
            s.direction = sheet.direction;
        }
        if (row->selected_sheet < 0 && !row->sheet_entries.isEmpty())
            row->selected_sheet = 0;
        shown.append(s);
    }
    emit setup_changed();
    return shown;
}

QList<StoredRow> DeviceRows::stored_form() const
{
    QList<StoredRow> stored;
    for (DeviceRow *row : rows_) {
        StoredRow s;
        s.true_name = row->true_name;
        s.name = row->name;
        s.mac = row->mac;
        s.excel_path = row->excel_path;
        s.quality = row->quality;
        s.bound = row->rebind;
        s.selected = row->checked;
        s.part_column = row->part_column;
        const SheetEntry *selected = row->selected_entry();
        s.cur_sheet = selected ? selected->sheet_name : QString();
        for (const SheetEntry &entry : qAsConst(row->sheet_entries))
            s.sheets.append({entry.sheet_name, entry.initial_position, entry.direction,
                             entry.first_write ? QString() : entry.current_position});
        stored.append(s);
    }
    return stored;
}

void DeviceRows::save() const
{
    const QString path = config_path();
    const QString text = table_to_json(stored_form());
    if (read_config(path, table_key, QVariant()) == QVariant(text))
        return;
    write_config(path, table_key, text);
}

void DeviceRows::set_name(int r, const QString &name)
{
    if (DeviceRow *row = at(r))
        row->name = name;
}

void DeviceRows::set_quality(int r, const RowQuality &quality)
{
    if (DeviceRow *row = at(r))
        row->quality = quality;
}

bool DeviceRows::resume_at_start()
{
    return read_config(config_path(), QStringLiteral("/MAIN/rebind_at_start"), true).toBool();
}

void DeviceRows::set_resume_at_start(bool on)
{
    write_config(config_path(), QStringLiteral("/MAIN/rebind_at_start"), on);
}

void DeviceRows::set_part_column(int r, const QString &column)
{
    if (DeviceRow *row = at(r))
        row->part_column = column;
}

void DeviceRows::set_checked(int r, bool checked)
{
    DeviceRow *row = at(r);
    if (!row || row->checked == checked)
        return;
    row->checked = checked;
    emit setup_changed();
}

const SheetEntry *DeviceRows::select_sheet(int r, int index)
{
    DeviceRow *row = at(r);
    if (!row)
        return nullptr;
    row->selected_sheet = index;
    emit setup_changed();
    return row->selected_entry();
}

const SheetEntry *DeviceRows::set_direction(int r, int direction)
{
    DeviceRow *row = at(r);
    SheetEntry *entry = row ? row->selected_entry() : nullptr;
    if (entry)
        entry->direction = direction;
    return entry;
}

const SheetEntry *DeviceRows::set_initial_position(int r, const QString &position)
{
    DeviceRow *row = at(r);
    SheetEntry *entry = row ? row->selected_entry() : nullptr;
    if (entry) {
        entry->initial_position = position;
        entry->current_position = position;
        entry->first_write = true;
    }
    return entry;
}

void DeviceRows::set_workbook(int r, const QString &path)
{
    if (DeviceRow *row = at(r)) {
        row->excel_path = path;
        row->selected_sheet = -1;
        emit setup_changed();
    }
}

void DeviceRows::set_sheets(int r, const QStringList &names)
{
    DeviceRow *row = at(r);
    if (!row)
        return;
    row->sheet_entries.clear();
    for (const QString &name : names)
        row->sheet_entries.append(fresh_entry(name, QStringLiteral("A1"), 1));
    row->selected_sheet = names.isEmpty() ? -1 : 0;
    emit setup_changed();
}

void DeviceRows::update_sheets(int r, const QStringList &names)
{
    DeviceRow *row = at(r);
    if (!row)
        return;
    const SheetEntry *selected = row->selected_entry();
    const QString selected_name = selected ? selected->sheet_name : QString();
    QList<SheetEntry> entries;
    int now_selected = names.isEmpty() ? -1 : 0;
    for (const QString &name : names) {
        const auto same = std::find_if(row->sheet_entries.cbegin(), row->sheet_entries.cend(),
                                       [&](const SheetEntry &e) { return e.sheet_name == name; });
        if (name == selected_name)
            now_selected = entries.size();
        entries.append(same != row->sheet_entries.cend() ? *same : fresh_entry(name, QStringLiteral("A1"), 1));
    }
    row->sheet_entries = entries;
    row->selected_sheet = now_selected;
    emit setup_changed();
}
