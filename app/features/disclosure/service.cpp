#include "app/features/disclosure/service.h"

#include <string>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"

namespace ovra::features::disclosure {

bool is_temp_session_id(std::string_view customer_id) {
    return common::strip(customer_id).starts_with(TEMP_RECORDS_PREFIX);
}

std::filesystem::path get_disclosure_root_for(std::string_view customer_id,
                                              const std::filesystem::path& temp_records_dir,
                                              const std::filesystem::path& test_db_dir) {
    const std::string id = common::strip(customer_id);
    if (!id.starts_with(TEMP_RECORDS_PREFIX))
        return test_db_dir;
    const size_t colon = id.find(':');
    const std::string session_id = colon == std::string::npos ? std::string() : id.substr(colon + 1);
    if (session_id.empty())
        return temp_records_dir / "_orphan";
    // The id comes from the page: it must name a folder inside the sessions' folder.
    if (!common::is_plain_name(session_id))
        throw ValueError("잘못된 임시 세션 ID입니다: " + session_id);
    return temp_records_dir / session_id;
}

}  // namespace ovra::features::disclosure
