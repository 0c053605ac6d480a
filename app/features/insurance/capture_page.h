#pragma once
// The page of a captured coverage analysis, read from its HTML and its visible text.

#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::insurance {

// Lines at every line boundary, white space runs made one blank, trimmed; empty and repeated
// lines dropped (the first stays).
std::vector<std::string> clean_text_lines(const std::string& value);
// The name before "고객님" (two or more Hangul syllables; one blank between only when no name
// is written directly before it anywhere), normalised; "" when none.
std::string find_customer_name_in_text(const std::string& value);
// The line after the first line equal to `label`; "" when there is none.
std::string find_line_after(const std::vector<std::string>& lines, const std::string& label);
// The first amount of digits and commas followed by "원", as written; "" when none.
std::string extract_amount_from_lines(const std::vector<std::string>& lines);
// The tables of every `table` element of an HTML fragment, each {headers, rows}.
Json extract_html_tables_from_text(const std::string& html);

struct CapturePage {
    std::string customer_name;
    Json sections;  // overall_summary, subscription_status, diagnosis_analysis, consulting
    Json summary;   // customer_label, contract_status, monthly_premium, coverage_status, base_coverage,
                    // recommended_amount
};
// The page's name, sections and summary; `text` (the visible text) wins over the HTML's text
// when it is not empty.
CapturePage read_capture_page(const std::string& html, const std::string& text);

}  // namespace ovra::features::insurance
