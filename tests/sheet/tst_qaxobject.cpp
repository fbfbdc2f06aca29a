// The automation layer as the loader and the run drive it.
#include "sheet/xlsx/workbook.h"
#include "wincompat/qaxobject.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

QString fixture() { return QStringLiteral(QUELLIX_FIXTURES "/rich.xlsx"); }

QString cell_text(const QString &path, const char *cell, int sheet = 0)
{
    std::string error;
    auto wb = xlsx::Workbook::open(QFile::encodeName(path).toStdString(), error);
    const auto c = wb ? wb->cell(std::size_t(sheet), *xlsx::parse_cell_ref(cell)) : std::nullopt;
    return c ? QString::fromStdString(c->value) : QString();
}

} // namespace

class TestQAxObject final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void loader_lists_sheets();
    void run_writes_and_saves();
    void same_file_opened_twice_is_shared();
    void closing_twice_is_harmless();
    void range_addresses_data();
    void range_addresses();
    void sheet_numbers_data();
    void sheet_numbers();
    void failed_open_yields_nothing_data();
    void failed_open_yields_nothing();
    void failed_save_is_told();
    void workbook_facts();
    void unknown_control_is_null();
    void sub_objects_end_with_the_application();

private:
    QString path;
    QScopedPointer<QTemporaryDir> dir;
};

void TestQAxObject::init()
{
    dir.reset(new QTemporaryDir());
    path = dir->filePath("book.xlsx");
    QVERIFY(QFile::copy(fixture(), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void TestQAxObject::loader_lists_sheets()
{
    auto app = std::make_unique<QAxObject>(QStringLiteral("Excel.Application"));
    QVERIFY(app->setProperty("Visible", false));
    QCOMPARE(app->property("Visible").toBool(), false);
    QAxObject *books = app->querySubObject("WorkBooks");
    QVERIFY(books);
    books->dynamicCall("Open (const QString&)", path);
    QAxObject *book = app->querySubObject("ActiveWorkBook");
    QVERIFY(book);
    QAxObject *sheets = book->querySubObject("Sheets");
    QVERIFY(sheets);
    const int n = sheets->property("Count").toInt();
    QStringList names;
    for (int k = 1; k <= n; ++k)
        names << book->querySubObject("Sheets(int)", k)->property("Name").toString();
    QCOMPARE(names, QStringList({"Readings", "Notes"}));
    book->dynamicCall("Close()");
    app->dynamicCall("Quit()");
    QVERIFY(!app->querySubObject("ActiveWorkBook"));
}

void TestQAxObject::run_writes_and_saves()
{
    QAxObject app(QStringLiteral("Excel.Application"));
    app.dynamicCall("SetVisible(bool)", true);
    app.setProperty("Interactive", false);
    QCOMPARE(app.property("Visible").toBool(), true);
    QCOMPARE(app.property("Interactive").toBool(), false);
    QAxObject *book = app.querySubObject("WorkBooks")->querySubObject("Open (const QString&)", path);
    QVERIFY(book);
    QCOMPARE(book->querySubObject("WorkSheets")->property("Count").toInt(), 2);
    QAxObject *sheet = book->querySubObject("Sheets(int)", 1);
    QVERIFY(sheet);
    sheet->dynamicCall("Activate");
    const struct {
        const char *cell, *text;
        QVariant read_back;
    } readings[] = {{"B7", "12.34", 12.34}, {"B8", "-5.6", -5.6}, {"B9", "OK", QStringLiteral("OK")}};
    for (const auto &r : readings) {
        QAxObject *range = sheet->querySubObject("Range(QString)", QString::fromLatin1(r.cell));
        QVERIFY(range);
        range->dynamicCall("Activate");
        QVERIFY(range->setProperty("Value", QString::fromLatin1(r.text)));
        QCOMPARE(book->dynamicCall("Save()"), QVariant(true));
        QCOMPARE(range->property("Value"), r.read_back);
        QCOMPARE(cell_text(path, r.cell), QString::fromLatin1(r.text));
    }
    book->dynamicCall("Close()");
    app.dynamicCall("Quit()");
}

// Rows that name the same file write into one document, so neither save drops the
// other's reading.
void TestQAxObject::same_file_opened_twice_is_shared()
{
    QAxObject app(QStringLiteral("Excel.Application"));
    QAxObject *books = app.querySubObject("WorkBooks");
    QAxObject *first = books->querySubObject("Open (const QString&)", path);
    QAxObject *second = books->querySubObject("Open (const QString&)", dir->path() + "/./book.xlsx");
    QVERIFY(first && second);
    QCOMPARE(books->property("Count").toInt(), 1);
    first->querySubObject("Sheets(int)", 1)->querySubObject("Range(QString)", "B7")->setProperty("Value", "1.5");
    QVERIFY(first->dynamicCall("Save()").toBool());
    second->querySubObject("Sheets(int)", 2)->querySubObject("Range(QString)", "C3")->setProperty("Value", "2.5");
    QVERIFY(second->dynamicCall("Save()").toBool());
    QCOMPARE(cell_text(path, "B7"), QStringLiteral("1.5"));
    QCOMPARE(cell_text(path, "C3", 1), QStringLiteral("2.5"));
}

void TestQAxObject::closing_twice_is_harmless()
{
    QAxObject app(QStringLiteral("Excel.Application"));
    QAxObject *book = app.querySubObject("WorkBooks")->querySubObject("Open (const QString&)", path);
    QAxObject *sheet = book->querySubObject("Sheets(int)", 1);
    QAxObject *range = sheet->querySubObject("Range(QString)", "B7");
    range->setProperty("Value", "3");
    book->dynamicCall("Save()");
    book->dynamicCall("Close()");
    book->dynamicCall("Close()");
    QVERIFY(!range->setProperty("Value", "4"));
    QCOMPARE(range->last_error(), QStringLiteral("workbook is closed"));
    QCOMPARE(book->dynamicCall("Save()"), QVariant(false));
    QVERIFY(!sheet->querySubObject("Range(QString)", "B8"));
    app.dynamicCall("Quit()");
    QCOMPARE(cell_text(path, "B7"), QStringLiteral("3"));
}

void TestQAxObject::range_addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("A1") << "A1" << true;
    QTest::newRow("last cell") << "XFD1048576" << true;
    QTest::newRow("row 0") << "A0" << false;
    QTest::newRow("four letters") << "ABCD1" << false;
    QTest::newRow("beyond XFD") << "XFE1" << false;
    QTest::newRow("beyond the last row") << "A1048577" << false;
    QTest::newRow("empty") << "" << false;
}

void TestQAxObject::range_addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    QAxObject app(QStringLiteral("Excel.Application"));
    QAxObject *sheet = app.querySubObject("WorkBooks")->querySubObject("Open (const QString&)", path)->querySubObject("Sheets(int)", 1);
    QAxObject *range = sheet->querySubObject("Range(QString)", address);
    QCOMPARE(range != nullptr, accepted);
    QCOMPARE(sheet->last_error().isEmpty(), accepted);
}

void TestQAxObject::sheet_numbers_data()
{
    QTest::addColumn<QVariant>("number");
    QTest::addColumn<QString>("name");
    QTest::newRow("first") << QVariant(1) << "Readings";
    QTest::newRow("last") << QVariant(2) << "Notes";
    QTest::newRow("zero") << QVariant(0) << QString();
    QTest::newRow("past the last") << QVariant(3) << QString();
    QTest::newRow("not a number") << QVariant(QStringLiteral("x")) << QString();
}

void TestQAxObject::sheet_numbers()
{
    QFETCH(QVariant, number);
    QFETCH(QString, name);
    QAxObject app(QStringLiteral("Excel.Application"));
    QAxObject *book = app.querySubObject("WorkBooks")->querySubObject("Open (const QString&)", path);
    QAxObject *sheet = book->querySubObject("Sheets(int)", number);
    QCOMPARE(sheet ? sheet->property("Name").toString() : QString(), name);
}

void TestQAxObject::failed_open_yields_nothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a workbook") << "notes.xlsx" << QByteArray("plain text") << "not a spreadsheet workbook";
    QTest::newRow("old format") << "old.xls" << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << "old .xls format is not supported";
    QTest::newRow("missing file") << QString() << QByteArray() << "file not found";
}

void TestQAxObject::failed_open_yields_nothing()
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
    QAxObject app(QStringLiteral("Excel.Application"));
    QAxObject *books = app.querySubObject("WorkBooks");
    QVERIFY(!books->querySubObject("Open (const QString&)", bad));
    QCOMPARE(books->last_error(), reason);
    books->dynamicCall("Open (const QString&)", bad);
    QCOMPARE(books->last_error(), reason);
    QVERIFY(!app.querySubObject("ActiveWorkBook"));
}

void TestQAxObject::failed_save_is_told()
{
    QAxObject app(QStringLiteral("Excel.Application"));
    QAxObject *book = app.querySubObject("WorkBooks")->querySubObject("Open (const QString&)", path);
    book->querySubObject("Sheets(int)", 1)->querySubObject("Range(QString)", "B7")->setProperty("Value", "1");
    chmod(QFile::encodeName(path).constData(), 0444);
    QCOMPARE(book->dynamicCall("Save()"), QVariant(false));
    QCOMPARE(book->last_error(), QStringLiteral("file is read-only"));
    chmod(QFile::encodeName(path).constData(), 0644);
    QCOMPARE(book->dynamicCall("Save()"), QVariant(true));
    QVERIFY(book->last_error().isEmpty());

    // A reading whose save failed is saved at the latest when the workbook is closed.
    book->querySubObject("Sheets(int)", 1)->querySubObject("Range(QString)", "B8")->setProperty("Value", "2");
    chmod(QFile::encodeName(path).constData(), 0444);
    QCOMPARE(book->dynamicCall("Save()"), QVariant(false));
    chmod(QFile::encodeName(path).constData(), 0644);
    book->dynamicCall("Close()");
    QCOMPARE(cell_text(path, "B8"), QStringLiteral("2"));
}

void TestQAxObject::workbook_facts()
{
    QAxObject app(QStringLiteral("Excel.Application"));
    QAxObject *book = app.querySubObject("WorkBooks")->querySubObject("Open (const QString&)", path);
    QCOMPARE(book->property("FullName").toString(), path);
    QCOMPARE(book->property("OpenInOtherProgram").toBool(), false);
    QFile lock(dir->filePath(".~lock.book.xlsx#"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.close();
    QCOMPARE(book->property("OpenInOtherProgram").toBool(), true);
}

void TestQAxObject::unknown_control_is_null()
{
    QAxObject other(QStringLiteral("Word.Application"));
    QVERIFY(other.isNull());
    QVERIFY(!other.querySubObject("WorkBooks"));
    QVERIFY(!other.dynamicCall("Quit()").isValid());
    QVERIFY(!QAxObject(QStringLiteral("Excel.Application")).isNull());
}

void TestQAxObject::sub_objects_end_with_the_application()
{
    auto *app = new QAxObject(QStringLiteral("Excel.Application"));
    QAxObject *books = app->querySubObject("WorkBooks");
    QAxObject *book = books->querySubObject("Open (const QString&)", path);
    QAxObject *sheet = book->querySubObject("Sheets(int)", 1);
    QPointer<QAxObject> range = sheet->querySubObject("Range(QString)", "A1");
    QCOMPARE(range->parent(), sheet);
    QCOMPARE(sheet->parent(), book);
    QCOMPARE(book->parent(), books);
    delete app;
    QVERIFY(range.isNull());
}

QTEST_GUILESS_MAIN(TestQAxObject)
#include "tst_qaxobject.moc"
