#include "tests/acquisition/workbookfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// Debian's openpyxl exists only for the system interpreter.
QByteArray run_python(const QString &script, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("python failed: %s", p.readAllStandardError().constData());
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

} // namespace

bool make_workbook(const QString &path, const QStringList &sheets)
{
    static const QString script = QStringLiteral(
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook()\n"
        "wb.active.title = sys.argv[2]\n"
        "for name in sys.argv[3:]:\n"
        "    wb.create_sheet(name)\n"
        "wb.save(sys.argv[1])\n"
        "print('ok')\n");
    return run_python(script, QStringList{path} + sheets).trimmed() == "ok";
}

bool make_workbook_with(const QString &path, const QString &sheet, const QMap<QString, QString> &cells)
{
    // openpyxl takes a text starting with "=" for a formula; numbers go in as numbers.
    static const QString script = QStringLiteral(
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook()\n"
        "ws = wb.active\n"
        "ws.title = sys.argv[2]\n"
        "for cell in sys.argv[3:]:\n"
        "    ref, value = cell.split('=', 1)\n"
        "    try:\n"
        "        ws[ref] = float(value)\n"
        "    except ValueError:\n"
        "        ws[ref] = value\n"
        "wb.save(sys.argv[1])\n"
        "print('ok')\n");
    QStringList args{path, sheet};
    for (auto c = cells.begin(); c != cells.end(); ++c)
        args << c.key() + QLatin1Char('=') + c.value();
    return run_python(script, args).trimmed() == "ok";
}

WorkbookCells read_workbook(const QString &path)
{
    static const QString script = QStringLiteral(
        "import sys, json, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "out = {}\n"
        "for ws in wb.worksheets:\n"
        "    out[ws.title] = {c.coordinate: '%s:%s' % (c.data_type, c.value)\n"
        "                     for row in ws.iter_rows() for c in row if c.value is not None}\n"
        "print(json.dumps(out))\n");
    const QJsonObject doc = QJsonDocument::fromJson(run_python(script, {path})).object();
    WorkbookCells cells;
    for (auto s = doc.begin(); s != doc.end(); ++s) {
        QMap<QString, QString> &sheet = cells[s.key()];
        const QJsonObject values = s.value().toObject();
        for (auto c = values.begin(); c != values.end(); ++c)
            sheet.insert(c.key(), c.value().toString());
    }
    return cells;
}

QByteArray frame_for(const QString &reading)
{
    const bool negative = reading.startsWith(QLatin1Char('-'));
    const QString magnitude = negative ? reading.mid(1) : reading;
    const int point = magnitude.indexOf(QLatin1Char('.'));
    const int decimals = point < 0 ? 0 : magnitude.size() - point - 1;
    const int places = qMax(2, decimals);
    QString digits = QString(magnitude).remove(QLatin1Char('.'));
    digits += QString(places - decimals, QLatin1Char('0'));
    const int n = digits.toInt();
    QByteArray frame(5, '\0');
    frame[1] = char(0x20 | (negative ? 0x80 : 0) | (places - 2));
    const int d[6] = {n / 100000 % 10, n / 10000 % 10, n / 1000 % 10,
                      n / 100 % 10,    n / 10 % 10,    n % 10};
    frame[2] = char(d[0] << 4 | d[1]);
    frame[3] = char(d[2] << 4 | d[3]);
    frame[4] = char(d[4] << 4 | d[5]);
    return frame;
}
