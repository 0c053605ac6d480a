#pragma once
// A fresh per-user root for one test: the OVRA_* folder variables point into a temporary
// folder, the storage layout is recomputed and the protection key lives there too.

#include <filesystem>
#include <string>

#include "app/common/json.h"

namespace ovra::testing {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path local_data() const;
    // Writes "app_settings.json" with local protection on or off.
    void set_local_encryption(bool on) const;

private:
    std::filesystem::path m_path;
};

// Removes every root this process made once more: the web engine writes its profiles into them
// as the application object goes, after each test's own clean-up.
void sweep_temp_roots();

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace ovra::testing
