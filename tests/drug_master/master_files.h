#pragma once
// Synthetic drug master files in a temporary folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::drug_master::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ovra_drug_master_XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

inline Json provenance() {
    return Json{{"license", "공공누리 제1유형"},
                {"source_url", "https://example.invalid/drug-standard-codes"},
                {"downloaded_at", "2026-10-01 09:00:00"}};
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline fs::path write_master(const fs::path& dir, const Json& entries, const Json& meta = provenance(),
                             std::string_view file_name = "hira_drug_master.json") {
    Json doc = Json::object();
    doc["meta"] = meta;
    doc["entries"] = entries;
    const fs::path path = dir / file_name;
    write_bytes(path, doc.dump(2, ' ', false));
    return path;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

}  // namespace ovra::drug_master::testing
