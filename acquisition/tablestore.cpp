#include "acquisition/tablestore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "sheet/xlsx/cellvalue.h"

#include <algorithm>

bool is_column_name(const QString &letters)
{
    const bool only_letters = !letters.isEmpty() && std::all_of(letters.begin(), letters.end(), [](QChar ch) {
        return ch >= QLatin1Char('A') && ch <= QLatin1Char('Z');
    });
    return only_letters && xlsx::parse_cell_ref((letters + QLatin1Char('1')).toStdString()).has_value();
}

QString table_to_json(const QList<StoredRow> &rows)
{
    QJsonArray table;
    for (const StoredRow &row : rows) {
        // QJsonObject keeps its members sorted by name, which is the stored order.
        QJsonObject object;
        object.insert(QStringLiteral("BluetoothTrueName"), row.true_name);
        object.insert(QStringLiteral("BluetoothName"), row.name);
        object.insert(QStringLiteral("Mac"), row.mac);
        object.insert(QStringLiteral("ExcelPath"), row.excel_path);
        if (row.has_sheets) {
            object.insert(QStringLiteral("CurSheet"), row.cur_sheet);
            QJsonArray sheets;
            for (const StoredSheet &sheet : row.sheets) {
                QJsonObject s;
                s.insert(QStringLiteral("sheet_name"), sheet.sheet_name);
                s.insert(QStringLiteral("position"), sheet.position);
                s.insert(QStringLiteral("direction"), sheet.direction);
                if (!sheet.current_position.isEmpty())
                    s.insert(QStringLiteral("current_position"), sheet.current_position);
                sheets.append(s);
            }
            object.insert(QStringLiteral("Sheets"), sheets);
        }
        if (!row.quality.is_default())
            object.insert(QStringLiteral("Quality"), row.quality.to_json());
        if (row.bound)
            object.insert(QStringLiteral("Bound"), true);
        if (row.selected)
            object.insert(QStringLiteral("Selected"), true);
        if (!row.part_column.isEmpty())
            object.insert(QStringLiteral("PartColumn"), row.part_column);
        table.append(object);
    }
    return QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact));
}

QList<StoredRow> table_from_json(const QString &text, int *ignored_rows)
{
    if (ignored_rows)
        *ignored_rows = 0;
    QList<StoredRow> rows;
    if (text.isEmpty())
        return rows;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (document.isNull() || error.error != QJsonParseError::NoError || !document.isArray())
        return rows;
    const QJsonArray table = document.array();
    const int kept = qMin(int(table.size()), max_table_rows);
    if (ignored_rows)
        *ignored_rows = int(table.size()) - kept;
    for (int i = 0; i < kept; ++i) {
        const QJsonObject object = table.at(i).toObject();
        StoredRow row;
        row.true_name = object.value(QStringLiteral("BluetoothTrueName")).toString();
        row.name = object.value(QStringLiteral("BluetoothName")).toString();
        row.mac = object.value(QStringLiteral("Mac")).toString();
        row.excel_path = object.value(QStringLiteral("ExcelPath")).toString();
        row.cur_sheet = object.value(QStringLiteral("CurSheet")).toString();
        row.bound = object.value(QStringLiteral("Bound")).toBool(false);
        row.selected = object.value(QStringLiteral("Selected")).toBool(false);
        // Only a column's letters: anything else would put the part into an unintended cell.
        const QString part_column = object.value(QStringLiteral("PartColumn")).toString().toUpper();
        if (is_column_name(part_column))
            row.part_column = part_column;
        const QJsonArray sheets = object.value(QStringLiteral("Sheets")).toArray();
        for (const QJsonValue &value : sheets) {
            const QJsonObject s = value.toObject();
            StoredSheet sheet;
            sheet.sheet_name = s.value(QStringLiteral("sheet_name")).toString();
            sheet.position = s.value(QStringLiteral("position")).toString();
            // toInt gives the default for anything but a whole number.
            sheet.direction = s.value(QStringLiteral("direction")).toInt(0);
            sheet.current_position = s.value(QStringLiteral("current_position")).toString();
            row.sheets.append(sheet);
        }
        row.quality = RowQuality::from_json(object.value(QStringLiteral("Quality")).toObject());
        rows.append(row);
    }
    return rows;
}
