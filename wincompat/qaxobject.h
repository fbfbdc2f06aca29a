#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

// Our own stand-in for the spreadsheet application's automation objects: the same
// member strings as the Windows automation server ("WorkBooks", "Open (const QString&)",
// "Sheets(int)", "Range(QString)", "Value", "Save()", ...), served by the in-process
// .xlsx engine of sheet/xlsx. Sub-objects are children of the object they came from
// and end with it; a sub-object that cannot be obtained is nullptr.
// Objects never cross threads: each thread makes its own application object.
class QAxObject final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QAxObject)

public:
    // control: "Excel.Application". Any other control gives a null object.
    explicit QAxObject(const QString &control, QObject *parent = nullptr);
    ~QAxObject() override;

    // True when there is nothing behind this object (unknown control).
    bool isNull() const;

    // Calls: "Open (const QString&)", "Activate", "Save()", "Close()", "Quit()",
    // "SetVisible(bool)". "Save()" returns true when the workbook reached the disk.
    QVariant dynamicCall(const char *function, const QVariant &argument = QVariant());

    // Sub-objects: "WorkBooks", "Open (const QString&)", "ActiveWorkBook", "Sheets",
    // "WorkSheets", "Sheets(int)", "Range(QString)".
    QAxObject *querySubObject(const char *name, const QVariant &argument = QVariant());

    // Properties: set "Visible", "Interactive" (remembered), "Value" (range);
    // read "Count", "Name", "Visible", "Interactive", and on a workbook
    // "OpenInOtherProgram" (bool: another program holds the file open) and "FullName".
    // These hide QObject's dynamic properties on purpose.
    bool setProperty(const char *name, const QVariant &value);
    QVariant property(const char *name) const;

    // Why the last call, request or property set on this object failed; empty after a success.
    QString last_error() const;

    struct Impl;

private:
    QAxObject(std::shared_ptr<Impl> impl, QObject *parent);
    std::shared_ptr<Impl> d;
};
