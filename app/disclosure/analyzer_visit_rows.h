#pragma once
// The detail rows of each visit date. A visit's evidence lies among the rows of its own
// date, so looking there alone answers as the whole table would, without a scan of the
// whole table per visit and without copying rows.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/text.h"
#include "app/disclosure/analyzer_records.h"

namespace ovra::disclosure {

// Answers about the stored cells of a table, by the cell's address: a table stores a repeated
// text once, so a text's answer is worked out once, and most lines find theirs in the slot
// their address picks among the cells met last, without hashing. The cells must stay alive
// and unchanged while the object is used.
template <typename Answer>
class CellAnswers {
public:
    template <typename Work>
    const Answer& get(const void* cell, Work&& work) {
        const auto address = reinterpret_cast<std::uintptr_t>(cell);
        auto& slot = m_recent[((address >> 4) ^ (address >> 10)) % m_recent.size()];
        if (slot.first != cell) {
            auto [at, fresh] = m_kept.try_emplace(cell);
            if (fresh)
                at->second = work();
            slot = {cell, &at->second};
        }
        return *slot.second;
    }
    void clear() {
        m_kept.clear();
        m_recent.fill({});
    }

private:
    std::unordered_map<const void*, Answer> m_kept;
    std::array<std::pair<const void*, const Answer*>, 64> m_recent{};
};

// Some rows of one table, in file order.
using RowRefs = std::span<const RecordRow* const>;

// Every row of `table`, in file order.
std::vector<const RecordRow*> all_rows(const RecordTable& table);

class DetailRowsByDate {
public:
    // Dates as the surgery evidence reads them: under the date header or its garbled twin.
    // The table must outlive the index and stay unchanged.
    explicit DetailRowsByDate(const RecordTable& detail);

    const RecordTable& table() const { return m_detail; }
    RowRefs rows_of(std::string_view date) const;

private:
    const RecordTable& m_detail;
    // Keys view the cells; values index m_starts.
    std::unordered_map<std::string_view, std::size_t, common::ShortTextHash> m_dates;
    std::vector<std::size_t> m_starts;  // where each date's rows start in m_rows, and the end
    // Grouped by date, in file order within each; every one is written once, so none is cleared.
    std::unique_ptr<const RecordRow*[]> m_rows;
};

}  // namespace ovra::disclosure
