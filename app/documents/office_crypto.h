#pragma once
// Opening password-protected Office files: an OOXML package in an encrypted OLE container
// (agile: SHA-512 spins and AES-CBC in segments of 4096 bytes; standard: SHA-1 and AES-ECB)
// and legacy .xls workbooks protected with RC4 (plain or CryptoAPI). Decrypted bytes stay
// in memory.

#include <string>
#include <string_view>

#include "app/common/errors.h"

namespace ovra::documents {

// The password does not open the file (an empty password included).
class WrongPasswordError : public ValueError {
public:
    using ValueError::ValueError;
};

// The file carries no encryption this reader knows (a plain workbook, any other file).
class NotEncryptedError : public ValueError {
public:
    using ValueError::ValueError;
};

// The plain bytes of an encrypted Office file: the .xlsx package, or the .xls compound
// file with its workbook stream decrypted. Throws WrongPasswordError, NotEncryptedError,
// or ValueError for a damaged or unsupported container.
std::string decrypt_office_file(std::string_view bytes, std::string_view password);

}  // namespace ovra::documents
