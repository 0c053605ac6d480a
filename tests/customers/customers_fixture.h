#pragma once
// A fresh per-user root whose customer-data folder is empty, with the settings runtime
// loaded from it and helpers to read the stored customer files.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

namespace ovra::features::customers::test {

namespace fs = std::filesystem;
namespace dl = ovra::features::customer_register;

class CustomersTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::load_settings_runtime();
        ovra::storage::configure_records_temp_root(std::nullopt);
        set_record_pdf_extraction({});
    }
    void TearDown() override { set_record_pdf_extraction({}); }

    fs::path list_file() const { return dl::_customers_file(); }
    fs::path db() const { return dl::_test_db_dir(); }
    // The stored list decoded as the writer stores it.
    std::string list_text() const { return common::decode(testing::read_bytes(list_file()), "cp949"); }
    void write_list(const std::string& utf8_text) const {
        testing::write_bytes(list_file(), common::encode(utf8_text, "cp949"));
    }
    // A file with content under the "db" folder.
    fs::path put(const fs::path& relative, const std::string& content = "x") const {
        const fs::path path = db() / relative;
        testing::write_bytes(path, content);
        return path;
    }

    testing::TempRoot m_root;
};

}  // namespace ovra::features::customers::test
