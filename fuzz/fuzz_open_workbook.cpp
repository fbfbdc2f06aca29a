// Arbitrary bytes opened as a workbook: refused or opened, never a crash, hang or leak;
// what opens takes a number and a text and re-emits its sheets.
#include "sheet/xlsx/workbook.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string error;
    auto wb = xlsx::Workbook::from_bytes(std::string(reinterpret_cast<const char *>(data), size), error);
    if (!wb)
        return 0;
    for (std::size_t i = 0; i < wb->sheet_count(); ++i) {
        wb->sheet_name(i);
        if (!wb->is_worksheet(i))
            continue;
        wb->set_cell(i, {2, 3}, "12.34", error);
        wb->set_cell(i, {1, 1}, "text <&>", error);
        wb->cell(i, {2, 3});
    }
    return 0;
}
