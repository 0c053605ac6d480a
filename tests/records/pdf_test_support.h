#pragma once
// Helpers for the record PDF tests: the generated fixtures with their expected tables, a
// stand-in "node" on PATH, and reading back a written record CSV.

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/csv.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "tests/support/test_env.h"

namespace ovra::testing {

namespace fs = std::filesystem;

// The parser log's lines of the per-user root `root`, each as JSON, oldest first.
inline std::vector<Json> log_lines(const TempRoot& root) {
    std::vector<Json> out;
    std::istringstream in(read_bytes(root.path() / "logs" / "pdf-parser.jsonl"));
    for (std::string line; std::getline(in, line);)
        out.push_back(common::json_parse(line));
    return out;
}

inline fs::path record_pdf(const std::string& name) {
    return fs::path(OVRA_TEST_DATA) / "record_pdf" / name;
}

struct ExpectedTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// The table the page prints, as both record readers read it.
inline ExpectedTable expected_table(const std::string& pdf_name) {
    std::string name = pdf_name.substr(0, pdf_name.size() - 4) + ".expected.json";
    Json j = common::json_parse(read_bytes(record_pdf(name)));
    return {j["columns"].get<std::vector<std::string>>(), j["rows"].get<std::vector<std::vector<std::string>>>()};
}

// Header and rows of a record CSV, decoded as the readers do (UTF-8 with BOM, else CP949).
inline ExpectedTable read_record_csv(const fs::path& path, std::string* encoding = nullptr) {
    std::string bytes = read_bytes(path);
    std::string text;
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        text = bytes.substr(3);
        if (encoding)
            *encoding = "utf-8-sig";
    } else {
        text = common::decode(bytes, "cp949");
        if (encoding)
            *encoding = "cp949";
    }
    auto records = common::parse_csv(text);
    ExpectedTable out;
    if (records.empty())
        return out;
    out.columns = records.front();
    out.rows.assign(records.begin() + 1, records.end());
    return out;
}

// The cells of the column named `name`, top to bottom; none when the table has no such column.
inline std::vector<std::string> column_of(const ExpectedTable& table, const std::string& name) {
    std::vector<std::string> cells;
    for (size_t c = 0; c < table.columns.size(); ++c)
        if (table.columns[c] == name) {
            for (const auto& row : table.rows)
                cells.push_back(c < row.size() ? row[c] : std::string());
            break;
        }
    return cells;
}

// Sets an environment variable for the life of the object.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// A shell script named "node" in `dir`, first on PATH while alive. The script sees the
// runner's arguments as $1..$5 ($3 is the result path).
class FakeNode {
public:
    FakeNode(const fs::path& dir, const std::string& body)
        : m_dir((fs::create_directories(dir), dir)),
          m_path_guard("PATH", dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {
        write_bytes(dir / "node", "#!/bin/sh\n" + body + "\n");
        fs::permissions(dir / "node", fs::perms::owner_all);
    }

private:
    fs::path m_dir;
    EnvGuard m_path_guard;
};

// PATH without any node: the pdf.js runner is unavailable and the fallback reader runs.
class NoNode {
public:
    explicit NoNode(const fs::path& dir) : m_guard("PATH", (fs::create_directories(dir), dir.string())) {}

private:
    EnvGuard m_guard;
};

}  // namespace ovra::testing
