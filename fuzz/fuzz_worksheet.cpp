// Arbitrary bytes as a worksheet part: split, patched and compressed without a crash, and
// the compressed chunks always inflate back to the patched text.
#include "sheet/xlsx/worksheet.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(xlsx::Worksheet &ws)
{
    ws.compress();
    std::string packed(std::size_t(ws.compressed_size()), '\0');
    ws.read_compressed(0, &packed[0], packed.size());
    std::string out(std::size_t(ws.size()), '\0');
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = reinterpret_cast<Bytef *>(&packed[0]);
    zs.avail_in = uInt(packed.size());
    zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
    zs.avail_out = uInt(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    if ((rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && out.empty())) || out != ws.xml()
        || crc32(0, reinterpret_cast<const Bytef *>(out.data()), uInt(out.size())) != ws.crc())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the cell, the rest is the part.
    const xlsx::CellRef ref{1u + data[0] % 30u, 1u + data[1] % 40u};
    std::string error;
    auto ws = xlsx::Worksheet::from_xml(std::string(reinterpret_cast<const char *>(data) + 2, size - 2), error);
    if (!ws)
        return 0;
    ws->set_cell(ref, xlsx::classify_typed_text("-5.6"), error);
    ws->set_cell({ref.column + 1, ref.row}, xlsx::classify_typed_text(" a\x01<b> "), error);
    check(*ws);
    // A later save recompresses only what changed; a chunk whose end moved under the next
    // one's back references must not leave that one pointing at the old text.
    ws->set_cell({ref.column, ref.row + 1}, xlsx::classify_typed_text("123456789.125"), error);
    ws->set_cell(ref, xlsx::classify_typed_text(""), error);
    check(*ws);
    return 0;
}
