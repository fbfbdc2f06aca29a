// The built-in engine behind the spreadsheet seam, as the loader and the run drive it.
#include "sheet/engines.h"
#include "sheet/xlsx/workbook.h"
#include "sheet/xlsxapplication.h"
#include "xlsxmaker.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

QString fixture() { return QStringLiteral(QUELLIX_FIXTURES "/rich.xlsx"); }

// What the file on disk holds, read by the engine afresh.
QString file_cell(const QString &path, const char *cell, int sheet = 0)
{
    std::string error;
    auto wb = xlsx::Workbook::open(QFile::encodeName(path).toStdString(), error);
    const auto c = wb ? wb->cell(std::size_t(sheet), *xlsx::parse_cell_ref(cell)) : std::nullopt;
    return c ? QString::fromStdString(c->value) : QString();
}

void set_read_only(const QString &path, bool read_only)
{
    chmod(QFile::encodeName(path).constData(), read_only ? 0444 : 0644);
}

} // namespace

class TestXlsxApplication final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void loader_lists_sheets();
    void writes_are_saved_data();
    void writes_are_saved();
    void external_save_read_soon();
    void window_flags();
    void same_file_opened_twice_is_shared();
    void closed_workbook_refuses_everything();
    void targets_data();
    void targets();
    void failed_open_yields_nothing_data();
    void failed_open_yields_nothing();
    void failed_save_is_told_and_caught_up();
    void lost_write_is_refused_before_any_save_data();
    void lost_write_is_refused_before_any_save();
    void workbook_facts();
    void engines_by_name();
    void writable_types_data();
    void writable_types();
    void workbooks_end_with_the_application();

private:
    QString path;
    QScopedPointer<QTemporaryDir> dir;
};

void TestXlsxApplication::init()
{
    dir.reset(new QTemporaryDir());
    path = dir->filePath("book.xlsx");
    QVERIFY(QFile::copy(fixture(), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void TestXlsxApplication::loader_lists_sheets()
{
    sheet::XlsxApplication app;
    app.set_visible(false);
    sheet::Workbook *book = app.open(path);
    QVERIFY(book);
    QCOMPARE(book->sheet_names(), QStringList({"Readings", "Notes"}));
    book->close();
    QVERIFY(book->is_closed());
    QVERIFY(book->sheet_names().isEmpty());
    app.quit();
}

void TestXlsxApplication::writes_are_saved_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sheet_index");
    QTest::newRow("number") << "Readings" << "B7" << "12.34" << 0;
    QTest::newRow("negative number") << "Readings" << "B8" << "-5.6" << 0;
    QTest::newRow("text") << "Readings" << "B9" << "OK" << 0;
    QTest::newRow("second sheet, lower-case address") << "Notes" << "c3" << "2.5" << 1;
}

void TestXlsxApplication::writes_are_saved()
{
    QFETCH(QString, sheet);
    QFETCH(QString, cell);
    QFETCH(QString, text);
    QFETCH(int, sheet_index);

    sheet::XlsxApplication app;
    sheet::Workbook *book = app.open(path);
    QVERIFY(book);
    QSignalSpy saved(book, &sheet::Workbook::saved);
    QVERIFY(book->activate(sheet, cell));
    // Sequence numbers rise with every write.
    QCOMPARE(book->write_cell(sheet, cell, QStringLiteral("0")), quint64(1));
    const quint64 seq = book->write_cell(sheet, cell, text);
    QCOMPARE(seq, quint64(2));
    QVERIFY(book->has_unsaved_writes());
    QCOMPARE(book->cell_text(sheet, cell), text);

    book->save(); // the built-in engine reports before save() returns
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).at(0).value<quint64>(), seq);
    QCOMPARE(saved.at(0).at(1).toBool(), true);
    QVERIFY(!book->has_unsaved_writes());
    QCOMPARE(file_cell(path, cell.toUpper().toLatin1().constData(), sheet_index), text);
}

// A save by another program during a run is read within a few seconds, before the next
// reading asks for it, and told once, with who saved it when their lock file says.
void TestXlsxApplication::external_save_read_soon()
{
    sheet::XlsxApplication app;
    sheet::Workbook *book = app.open(path);
    QVERIFY(book);
    QSignalSpy changed(book, &sheet::Workbook::changed_elsewhere);
    QVERIFY(book->activate("Readings", "B7"));
    const auto save_elsewhere = [this](const char *text) {
        std::string error;
        auto other = xlsx::Workbook::open(QFile::encodeName(path).toStdString(), error);
        return other && other->set_cell(1, {2, 5}, text, error) && other->save(error);
    };
    QVERIFY(write_file(dir->filePath(".~lock.book.xlsx#"), "Wang Fang,wang,ws-12,02.01.2027 09:15,file:///home/wang/.config/libreoffice/4;"));
    QVERIFY(save_elsewhere("operator"));
    QTRY_COMPARE_WITH_TIMEOUT(book->cell_text("Notes", "B5"), QStringLiteral("operator"), 5000);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("Wang Fang"));
    QCOMPARE(book->write_cell("Readings", "B7", "1.5"), quint64(1));
    book->save();
    QCOMPARE(file_cell(path, "B5", 1), QStringLiteral("operator"));
    QCOMPARE(file_cell(path, "B7"), QStringLiteral("1.5"));
    QTest::qWait(1200); // our own save is no change
    QCOMPARE(changed.size(), 1);

    // The next change is told again; without a lock file nobody is named.
    QVERIFY(QFile::remove(dir->filePath(".~lock.book.xlsx#")));
    QVERIFY(save_elsewhere("second"));
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 5000);
    QCOMPARE(changed.at(1).at(0).toString(), QString());
    QCOMPARE(book->cell_text("Notes", "B5"), QStringLiteral("second"));
}

void TestXlsxApplication::window_flags()
{
    sheet::XlsxApplication app;
    QCOMPARE(app.visible(), false);
    QCOMPARE(app.interactive(), true);
    app.set_visible(true);
    app.set_interactive(false);
    QCOMPARE(app.visible(), true);
    QCOMPARE(app.interactive(), false);
}

// Rows that name the same file write into one document, so neither save drops the
// other's reading.
void TestXlsxApplication::same_file_opened_twice_is_shared()
{
    sheet::XlsxApplication app;
    sheet::Workbook *first = app.open(path);
    sheet::Workbook *second = app.open(dir->path() + "/./book.xlsx");
    QVERIFY(first);
    QCOMPARE(second, first);
    QVERIFY(first->write_cell("Readings", "B7", "1.5"));
    first->save();
    QVERIFY(second->write_cell("Notes", "C3", "2.5"));
    second->save();
    QCOMPARE(file_cell(path, "B7"), QStringLiteral("1.5"));
    QCOMPARE(file_cell(path, "C3", 1), QStringLiteral("2.5"));

    // Once closed, opening the file again gives a fresh document.
    first->close();
    sheet::Workbook *again = app.open(path);
    QVERIFY(again && again != first && !again->is_closed());
}

void TestXlsxApplication::closed_workbook_refuses_everything()
{
    sheet::XlsxApplication app;
    sheet::Workbook *book = app.open(path);
    QVERIFY(book->write_cell("Readings", "B7", "3"));
    book->save();
    book->close();
    book->close(); // rows sharing a workbook may each close it
    QCOMPARE(book->write_cell("Readings", "B7", "4"), quint64(0));
    QCOMPARE(book->last_error(), QStringLiteral("workbook is closed"));
    QVERIFY(!book->activate("Readings", "B8"));
    QSignalSpy saved(book, &sheet::Workbook::saved);
    book->save();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).at(1).toBool(), false);
    app.quit();
    QCOMPARE(file_cell(path, "B7"), QStringLiteral("3"));
}

void TestXlsxApplication::targets_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("A1") << "Readings" << "A1" << QString();
    QTest::newRow("last cell") << "Readings" << "XFD1048576" << QString();
    QTest::newRow("row 0") << "Readings" << "A0" << "cell address refused: A0";
    QTest::newRow("four letters") << "Readings" << "ABCD1" << "cell address refused: ABCD1";
    QTest::newRow("beyond XFD") << "Readings" << "XFE1" << "cell address refused: XFE1";
    QTest::newRow("beyond the last row") << "Readings" << "A1048577" << "cell address refused: A1048577";
    QTest::newRow("empty address") << "Readings" << "" << "cell address refused: ";
    QTest::newRow("sheet by another name") << "Gone" << "A1" << "sheet Gone no longer exists";
    QTest::newRow("sheet names are exact") << "readings" << "A1" << "sheet readings no longer exists";
}

void TestXlsxApplication::targets()
{
    QFETCH(QString, sheet);
    QFETCH(QString, address);
    QFETCH(QString, error);
    sheet::XlsxApplication app;
    sheet::Workbook *book = app.open(path);
    QCOMPARE(book->is_worksheet(sheet), sheet == QLatin1String("Readings"));
    QCOMPARE(book->activate(sheet, address), error.isEmpty());
    QCOMPARE(book->last_error(), error);
    QCOMPARE(book->write_cell(sheet, address, "1") != 0, error.isEmpty());
    QCOMPARE(book->last_error(), error);
}

void TestXlsxApplication::failed_open_yields_nothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a workbook") << "notes.xlsx" << QByteArray("plain text") << "not a spreadsheet workbook";
    QTest::newRow("old format") << "old.xls" << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << "old .xls format is not supported (save it as .xlsx in a spreadsheet program)";
    QTest::newRow("missing file") << QString() << QByteArray() << "file not found";
}

void TestXlsxApplication::failed_open_yields_nothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString bad = dir->filePath(name.isEmpty() ? QStringLiteral("missing.xlsx") : name);
    if (!name.isEmpty()) {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    sheet::XlsxApplication app;
    QVERIFY(!app.open(bad));
    QCOMPARE(app.last_error(), reason);
    QVERIFY(app.open(path));
    QVERIFY(app.last_error().isEmpty());
}

void TestXlsxApplication::failed_save_is_told_and_caught_up()
{
    sheet::XlsxApplication app;
    sheet::Workbook *book = app.open(path);
    QSignalSpy saved(book, &sheet::Workbook::saved);
    const quint64 first = book->write_cell("Readings", "B7", "1");
    set_read_only(path, true);
    book->save();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0), QVariantList({QVariant::fromValue(first), false, QStringLiteral("file is read-only")}));
    QCOMPARE(book->last_error(), QStringLiteral("file is read-only"));
    QVERIFY(book->has_unsaved_writes());
    set_read_only(path, false);
    book->save();
    QCOMPARE(saved.at(1), QVariantList({QVariant::fromValue(first), true, QString()}));
    QVERIFY(book->last_error().isEmpty());

    // A reading whose save failed is saved at the latest when the workbook is closed.
    const quint64 second = book->write_cell("Readings", "B8", "2");
    set_read_only(path, true);
    book->save();
    set_read_only(path, false);
    book->close();
    QCOMPARE(saved.last(), QVariantList({QVariant::fromValue(second), true, QString()}));
    QCOMPARE(file_cell(path, "B8"), QStringLiteral("2"));
}

void TestXlsxApplication::lost_write_is_refused_before_any_save_data()
{
    QTest::addColumn<bool>("by_write"); // the other program's save found by the next write, else the save
    QTest::newRow("found by the save") << false;
    QTest::newRow("found by the next write") << true;
}

// A reading whose save failed, while another program saved the file without its sheet: it
// is refused, before any save is reported, and no later save speaks for it.
void TestXlsxApplication::lost_write_is_refused_before_any_save()
{
    QFETCH(bool, by_write);
    QVERIFY(replace_file(path, zip_bytes(minimal_workbook({"", ""}))));
    sheet::XlsxApplication app;
    sheet::Workbook *book = app.open(path);
    QVERIFY(book);
    QStringList told;
    connect(book, &sheet::Workbook::saved, this, [&told](quint64 upto, bool ok, const QString &error) {
        told << QStringLiteral("saved %1 %2 %3").arg(upto).arg(ok ? "ok" : "failed", error).trimmed();
    });
    connect(book, &sheet::Workbook::write_refused, this, [&told](quint64 seq, const QString &error) {
        told << QStringLiteral("refused %1: %2").arg(seq).arg(error);
    });
    connect(book, &sheet::Workbook::changed_elsewhere, this,
            [&told](const QString &by) { told << QStringLiteral("changed by '%1'").arg(by); });
    QCOMPARE(book->write_cell("Sheet1", "A1", "1"), quint64(1));
    book->save();
    QCOMPARE(book->write_cell("Sheet2", "B2", "2"), quint64(2));
    set_read_only(path, true);
    book->save();
    QCOMPARE(told, (QStringList{"saved 1 ok", "saved 2 failed file is read-only"}));
    told.clear();

    QVERIFY(replace_file(path, zip_bytes(minimal_workbook({""}))));
    if (by_write)
        QCOMPARE(book->write_cell("Sheet1", "A2", "3"), quint64(3));
    book->save();
    const QString refused = QStringLiteral("refused 2: sheet Sheet2 was renamed or removed in another program");
    QCOMPARE(told, by_write ? QStringList({refused, "changed by ''", "saved 3 ok"})
                            : QStringList({refused, "changed by ''", "saved 2 ok"}));
    QVERIFY(!book->has_unsaved_writes());
    book->close();
    QCOMPARE(told.size(), 3);
    QCOMPARE(file_cell(path, "B2"), QString());
    QCOMPARE(file_cell(path, "A2"), by_write ? QStringLiteral("3") : QString());
}

void TestXlsxApplication::workbook_facts()
{
    sheet::XlsxApplication app;
    sheet::Workbook *book = app.open(dir->path() + "/./book.xlsx");
    QCOMPARE(book->path(), QFileInfo(path).canonicalFilePath());
    QCOMPARE(book->held_elsewhere(), false);
    QFile lock(dir->filePath(".~lock.book.xlsx#"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.close();
    QCOMPARE(book->held_elsewhere(), true);
}

void TestXlsxApplication::engines_by_name()
{
    QCOMPARE(sheet::engine_names().value(0), sheet::xlsx_engine());
    QVERIFY(!sheet::create_application(QStringLiteral("no such engine")));
    const auto builtin = sheet::create_application(sheet::xlsx_engine());
    QVERIFY(qobject_cast<sheet::XlsxApplication *>(builtin.get()));

    int made = 0;
    sheet::register_engine(QStringLiteral("test"), [&made] {
        ++made;
        return std::unique_ptr<sheet::Application>(new sheet::XlsxApplication);
    });
    QVERIFY(sheet::engine_names().contains(QStringLiteral("test")));
    QVERIFY(sheet::create_application(QStringLiteral("test")));
    QCOMPARE(made, 1);
    sheet::register_engine(QStringLiteral("test"), [] { return std::unique_ptr<sheet::Application>(); });
    QVERIFY(!sheet::create_application(QStringLiteral("test")));
    QCOMPARE(made, 1);
    QCOMPARE(sheet::engine_names().count(QStringLiteral("test")), 1);
}

// What the file dialog offers and what a choice is checked against.
void TestXlsxApplication::writable_types_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("writes");
    const QString builtin = sheet::xlsx_engine();
    QTest::newRow(".xlsx") << builtin << "/data/book.xlsx" << true;
    QTest::newRow(".xlsm") << builtin << "/data/macros.xlsm" << true;
    QTest::newRow("upper case") << builtin << "/data/BOOK.XLSX" << true;
    QTest::newRow(".xls refused") << builtin << "/data/old.xls" << false;
    QTest::newRow(".xlsb refused") << builtin << "/data/binary.xlsb" << false;
    QTest::newRow(".ods refused") << builtin << "/data/calc.ods" << false;
    QTest::newRow("suffix in the folder only") << builtin << "/data/x.xlsx/notes" << false;
    QTest::newRow("another engine's type") << "with types" << "/data/calc.ods" << true;
    QTest::newRow("unknown engine") << "no such engine" << "/data/book.xlsx" << false;
}

void TestXlsxApplication::writable_types()
{
    QFETCH(QString, engine);
    QFETCH(QString, path);
    sheet::register_engine(QStringLiteral("with types"), [] { return std::unique_ptr<sheet::Application>(); },
                           {QStringLiteral("*.ods")});
    QCOMPARE(sheet::workbook_patterns(sheet::xlsx_engine()),
             (QStringList{QStringLiteral("*.xlsx"), QStringLiteral("*.xlsm")}));
    QTEST(sheet::engine_writes(engine, path), "writes");
}

void TestXlsxApplication::workbooks_end_with_the_application()
{
    auto *app = new sheet::XlsxApplication;
    QPointer<sheet::Workbook> book = app->open(path);
    QVERIFY(book->write_cell("Readings", "B7", "9"));
    QCOMPARE(book->parent(), app);
    delete app; // closes, and so saves, what is still open
    QVERIFY(book.isNull());
    QCOMPARE(file_cell(path, "B7"), QStringLiteral("9"));
}

QTEST_GUILESS_MAIN(TestXlsxApplication)
#include "tst_xlsxapplication.moc"
