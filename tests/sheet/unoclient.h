#pragma once

#include <QString>

#include <memory>

// A second UNO client of the office, for what the operator (or a measurement) does to a
// document beside the engine: its own bridge over the same pipe.
class UnoClient final
{
public:
    UnoClient();
    ~UnoClient();
    UnoClient(const UnoClient &) = delete;
    UnoClient &operator=(const UnoClient &) = delete;

    // Finds the office's document for the file; false when the office has none.
    bool attach(const QString &pipe, const QString &path);

    bool remove_sheet(const QString &name);
    // A bare store() of the document, in milliseconds; negative when it failed.
    double store_ms();

    // A reading's steps as the Calc engine makes them, each timed (ms): the sheet looked up
    // by name (getSheets, getByName), the cell, its value set, the cell selected in the view
    // (controller, active sheet, select), then store() of the modified document.
    struct Steps {
        double sheet = -1, cell = -1, value = -1, select = -1, store = -1;
    };
    Steps reading_steps(const QString &sheet, int column, int row, double value);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
