#pragma once
// Two entries of one file system swapped in one step: nothing sees either name missing or
// holding anything but one of the two files.

#include <filesystem>

namespace ovra::platform {

enum class ExchangeResult {
    exchanged,
    // One of the two is not there.
    missing,
    // The file system cannot swap entries: the caller falls back to a plain rename.
    unsupported,
};

// Swaps `a` and `b`; raises OSError for any failure other than the two results above.
ExchangeResult exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ovra::platform
