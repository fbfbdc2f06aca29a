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

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
