// The ruled-table finder and the page text's layout over arbitrary geometry: edges and
// characters decoded from the input bytes, as a damaged or unusual PDF page could present them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/text.h"
#include "app/documents/pdf_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ovra::documents::PageEdge> edges;
    std::vector<ovra::documents::PageChar> chars;
    // Four bytes make one shape: kind, position, start, length (coarse values meet often).
    for (size_t i = 0; i + 4 <= size && edges.size() + chars.size() < 400; i += 4) {
        const double pos = data[i + 1] % 64, start = data[i + 2] % 64, len = data[i + 3] % 32;
        switch (data[i] % 3) {
            case 0:
                edges.push_back({true, pos, start, start + len});
                break;
            case 1:
                edges.push_back({false, pos, start, start + len});
                break;
            default:
                // Glyphs of any width, blanks among them, on baselines that may differ a little, in
                // fonts whose space the page draws (up to 0.3 em) or not, from producers that draw
                // every word space or not.
                chars.push_back({data[i + 3] % 16 == 0 ? U' ' : static_cast<char32_t>(0xAC00 + data[i + 3]), pos,
                                 start + (data[i] & 0x30) / 64.0, pos + 1 + data[i + 2] % 5,
                                 start + 4 + (data[i] & 0xC0) / 256.0, ((data[i] >> 2) & 3) * 0.1,
                                 (data[i + 1] & 0x40) != 0});
        }
    }
    // The layout reads every glyph once: the same glyphs in other lines and places, blanks aside.
    std::u32string before, after = ovra::common::to_u32(ovra::documents::layout_text(chars));
    for (const auto& ch : chars)
        if (ch.c != U' ')
            before.push_back(ch.c);
    std::erase_if(after, [](char32_t c) { return c == U' ' || c == U'\n'; });
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    if (before != after)
        __builtin_trap();
    auto tables = ovra::documents::find_tables(chars, edges);
    for (const auto& table : tables)
        for (const auto& row : table)
            if (row.empty())
                __builtin_trap();
    return 0;
}
