// The ruled-table finder over arbitrary geometry: edges and characters decoded from the
// input bytes, as a damaged or unusual PDF page could present them.
#include <cstddef>
#include <cstdint>
#include <vector>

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
                chars.push_back({static_cast<char32_t>(0xAC00 + data[i + 3]), pos, start, pos + 3, start + 4});
        }
    }
    auto tables = ovra::documents::find_tables(chars, edges);
    for (const auto& table : tables)
        for (const auto& row : table)
            if (row.empty())
                __builtin_trap();
    return 0;
}
