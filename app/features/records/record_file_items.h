#pragma once
// Record files as pages send and receive them: items {"name", "content_base64"}. Reading
// chosen files into items, checking the birth-date password of protected PDFs and medication
// workbooks among them, and staging uploaded items as a temporary record session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/features/temp_sessions/record_temp_session.h"

namespace ovra::features::records {

inline constexpr const char* PDF_PASSWORD_WRONG =
    "PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요.";
inline constexpr const char* WORKBOOK_PASSWORD_WRONG =
    "투약이력 파일 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요.";
// Followed by the kind of failure ("PdfOpenError", "NoPagesError", ...).
inline constexpr const char* PDF_CANNOT_OPEN_PREFIX = "PDF 파일을 열 수 없습니다: ";
inline constexpr const char* INVALID_FILE_DATA = "잘못된 파일 데이터입니다.";
inline constexpr const char* NO_FILES_TO_PROCESS = "처리할 파일이 없습니다.";

// Writes the items that have a name and a content into `folder` under their own names (the
// last component only) and returns their paths in order; a list that is no list of objects
// raises ValueError.
std::vector<std::filesystem::path> write_record_file_items(const Json& file_items, const std::filesystem::path& folder);

// One item per path where a file still exists, in the given order; a file that cannot be read
// raises. A file over MAX_UPLOAD_FILE_BYTES on disk raises ValueError "<name> 파일이 너무
// 큽니다. 50MB 이하의 파일만 올릴 수 있습니다." before any file is read.
Json read_record_file_items(const std::vector<std::string>& paths);

// Writes each PDF and workbook item into a private "ovra_verify_" folder and opens it with the
// password ("" for none), stopping at the first PDF the password keeps shut or that cannot be
// read, or the first workbook the password keeps shut: {"ok": true}, with "people": [{"file",
// "person"}] only where a PDF's first page names a person, or {"ok": false, "error", "file"}.
// Other items, and workbooks that fail for other reasons, are passed over. The folder is gone
// when this returns or raises.
Json verify_record_file_passwords(const Json& file_items, const std::string& password);

// Writes the items into a private "ovra_rec_" folder, stages them as a new temporary session
// with `source` and returns the workspace after it; the folder is removed however it ends.
// Each step and progress report is timed on standard output ("[fetcher-rec]",
// "[progress-emit]"); progress reports go on to `progress`. No usable item raises
// "처리할 파일이 없습니다.".
Json stage_record_file_items(const Json& file_items, const std::optional<std::string>& password,
                             const std::string& source, const features::temp_sessions::ProgressCallback& progress);

}  // namespace ovra::features::records
