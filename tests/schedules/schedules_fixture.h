#pragma once
// A fresh per-user root with helpers for the customer list and the two tables.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/features/customer_register/data_layer.h"
#include "tests/support/test_env.h"

namespace ovra::features::schedules::test {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
protected:
    // The customer list of the customer-data folder, from UTF-8 text, stored as `encoding`.
    void write_customers(const std::string& csv_text, const std::string& encoding = "cp949") const {
        testing::write_bytes(customer_register::_customers_file(), common::encode(csv_text, encoding));
    }
    static void write_table(const fs::path& path, const std::string& csv_text) {
        testing::write_bytes(path, "\xEF\xBB\xBF" + csv_text);
    }
    static std::string read_table(const fs::path& path) { return testing::read_bytes(path); }

    testing::TempRoot m_root;
};

}  // namespace ovra::features::schedules::test
