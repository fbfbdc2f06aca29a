// Child of tst_xlsxcrash: writes 1, 2, 3, ... down column H of the first sheet, saving
// after each, and reports every save that returned on its standard output.
#include "sheet/xlsx/workbook.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::string error;
    auto wb = xlsx::Workbook::open(argv[1], error);
    if (!wb) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (std::uint32_t i = 1; i < 100000; ++i) {
        if (!wb->set_cell(0, {8, i}, std::to_string(i), error) || !wb->save(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const std::string line = std::to_string(i) + "\n";
        if (::write(1, line.data(), line.size()) != ssize_t(line.size()))
            return 1;
    }
    return 0;
}
