#pragma once
// The customer lookup the schedules and activities stores resolve their rows by: the customer
// list read afresh (EUC-KR, then CP949, then UTF-8), its protected cells opened, and the
// maps by code and by normalised name.

#include <filesystem>

#include "app/common/json.h"
#include "app/features/customer_register/files.h"

namespace ovra::features::customers {

// Rows of the list as maps of the columns the lookup uses (code, 이름, 휴대폰 번호: those the
// file has), decrypted; empty when the file does not exist.
// Raises DecodeError("Unable to decode <name>") when none of the encodings reads it.
Json read_customer_lookup_rows(const std::filesystem::path& customers_file);
// {code, name, phone} entries: by code (later wins) and by normalised name (first wins).
customer_register::CustomerMaps build_customer_lookup_maps(const Json& rows);
// Both of the above for the list of the current customer-data folder.
customer_register::CustomerMaps load_customer_lookup_maps();

}  // namespace ovra::features::customers
