// Arbitrary bytes opened as a workbook: refused or opened, never a crash, hang or leak.
// What opens gives its first cells' contents, takes a number and a text in each worksheet, and the package written from it
// opens again with both in place.
#include "sheet/xlsx/workbook.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string error;
    auto wb = xlsx::Workbook::from_bytes(std::string(reinterpret_cast<const char *>(data), size), error);
    if (!wb)
        return 0;
    std::vector<std::size_t> written;
    for (std::size_t i = 0; i < wb->sheet_count(); ++i) {
        wb->sheet_name(i);
        if (!wb->is_worksheet(i))
            continue;
        // Reading cells reads the shared-string table as a stream.
        for (const xlsx::CellRef ref : {xlsx::CellRef{1, 1}, xlsx::CellRef{1, 2}, xlsx::CellRef{2, 1}})
            if (wb->filled(i, ref))
                wb->cell(i, ref);
        if (wb->set_cell(i, {2, 3}, "12.34", error) && wb->set_cell(i, {1, 1}, "text <&>", error))
            written.push_back(i);
    }
    // What was written must survive the trip through the package and back.
    std::string bytes;
    if (!wb->package_bytes(bytes, error))
        return 0;
    auto again = xlsx::Workbook::from_bytes(bytes, error);
    if (!again)
        std::abort();
    for (const std::size_t i : written) {
        const auto number = again->cell(i, {2, 3});
        const auto text = again->cell(i, {1, 1});
        if (!number || number->value != "12.34" || !text || text->value != "text <&>")
            std::abort();
    }
    return 0;
}
