#include <cstdio>
#include <set>

#include "app/common/datetime.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_extraction.h"

namespace ovra::features::records {

namespace {

std::string timestamp(int y, int mo, int d, int h, int mi, int s) {
    if (y < 1 || y > 9999 || !common::is_valid_date(y, mo, d) || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 59)
        return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return buf;
}

int group_int(const common::RegexMatch& m, std::string_view text, size_t index, int fallback = 0) {
    auto g = m.group(text, index);
    if (!g)
        return fallback;
    auto n = common::py_int(*g);
    return n ? static_cast<int>(*n) : fallback;
}

}  // namespace

std::string _parse_pdf_metadata_date(const Json& value) {
    if (!common::json_truthy(value))
        return "";
    const std::string text = common::strip(value.is_string() ? value.get<std::string>() : common::json_text(value));
    if (text.empty())
        return "";
    static const common::Regex pattern(R"(^D:(\d{4})(\d{2})(\d{2})(\d{2})?(\d{2})?(\d{2})?)");
    auto m = pattern.match(text);
    if (!m)
        return "";
    return timestamp(group_int(*m, text, 1), group_int(*m, text, 2), group_int(*m, text, 3), group_int(*m, text, 4),
                     group_int(*m, text, 5), group_int(*m, text, 6));
}

std::string _parse_first_page_printed_at(const std::optional<std::string>& input) {
    const std::string text = common::strip(input.value_or(""));
    if (text.empty())
        return "";
    static const common::Regex general(
        R"(\b(20\d{2})[-./]\s*(\d{1,2})[-./]\s*(\d{1,2})\s+(\d{1,2}):(\d{2})\s*(AM|PM)?\b)", common::kRegexIgnoreCase);
    static const common::Regex run_together(R"(\b(20\d{2})[-./]\s*(\d{1,2})[-./]\s*(\d)(\d{1,2}):(\d{2})\s*(AM|PM)\b)",
                                            common::kRegexIgnoreCase);
    for (const common::Regex* pattern : {&general, &run_together}) {
        auto m = pattern->search_match(text);
        if (!m)
            continue;
        int hour = group_int(*m, text, 4, -1);
        const std::string marker = common::ascii_upper(m->group(text, 6).value_or(""));
        if (marker == "PM" && hour < 12)
            hour += 12;
        else if (marker == "AM" && hour == 12)
            hour = 0;
        std::string out = timestamp(group_int(*m, text, 1), group_int(*m, text, 2), group_int(*m, text, 3), hour,
                                    group_int(*m, text, 5, -1), 0);
        if (!out.empty())
            return out;
    }
    return "";
}

std::string record_pdf_person_name(std::string_view first_page_text) {
    // A header laid out as a table may put the next label where the name would be.
    static const std::set<std::string, std::less<>> labels = {"생년월일", "주민번호", "성별",     "연령",     "나이",
                                                              "주소",     "연락처",   "전화번호", "조회기간", "발급일"};
    static const common::Regex line(
        R"((?:성\s*명|수진자\s*명?|환자\s*명|이\s*름)\s*[:：]?\s*([\x{AC00}-\x{D7A3}]{2,5})(?![\x{AC00}-\x{D7A3}]))");
    for (size_t start = 0;;) {
        const auto m = line.search_match(first_page_text, start);
        if (!m)
            return "";
        std::string name = m->group(first_page_text, 1).value_or("");
        if (!labels.contains(name))
            return name;
        start = m->end();
    }
}

Json extract_record_pdf_metadata(const fs::path& source_path, const std::optional<std::string>& password) {
    return read_record_pdf_facts(source_path, password).metadata;
}

temp_sessions::RecordPdfFacts read_record_pdf_facts(const fs::path& source_path,
                                                    const std::optional<std::string>& password) {
    try {
        auto doc = documents::PdfDocument::open(source_path, password);
        const auto info = doc->info();
        auto entry = [&](const char* key) -> Json {
            auto it = info.find(key);
            return it == info.end() ? Json() : Json(it->second);
        };
        Json out = Json::object();
        out["pdf_created_at"] = _parse_pdf_metadata_date(entry("CreationDate"));
        out["pdf_modified_at"] = _parse_pdf_metadata_date(entry("ModDate"));
        std::string printed;
        std::string person;
        try {
            if (doc->page_count() > 0) {
                const std::string first_page = doc->page_text(0);
                printed = _parse_first_page_printed_at(first_page);
                person = record_pdf_person_name(first_page);
            }
        } catch (...) {
            printed.clear();
            person.clear();
        }
        out["pdf_first_page_printed_at"] = printed;
        std::string issued, source;
        if (!out["pdf_created_at"].get<std::string>().empty()) {
            issued = out["pdf_created_at"].get<std::string>();
            source = "pdf_metadata";
        } else if (!printed.empty()) {
            issued = printed;
            source = "pdf_first_page_text";
        } else if (!out["pdf_modified_at"].get<std::string>().empty()) {
            issued = out["pdf_modified_at"].get<std::string>();
            source = "pdf_modified_at";
        }
        out["data_issued_at"] = issued;
        out["data_issued_date"] = issued.substr(0, std::min<size_t>(10, issued.size()));
        out["data_issued_source"] = source;
        auto text_entry = [&](const char* key) {
            auto it = info.find(key);
            return it == info.end() ? std::string() : it->second;
        };
        out["pdf_producer"] = text_entry("Producer");
        out["pdf_creator"] = text_entry("Creator");
        return {std::move(out), std::move(person)};
    } catch (...) {
        return {};
    }
}

}  // namespace ovra::features::records
