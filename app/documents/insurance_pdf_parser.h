#pragma once
// What the rest of the program calls to read a coverage-analysis report PDF: the parse alone,
// or the parse and its thirteen CSV files.

#include <optional>
#include <string>

#include "app/documents/parse_insurance_pdf.h"

namespace ovra::documents::insurance_pdf_parser {

documents::parse_insurance_pdf::ParseResult build_outputs_for_pdf(const std::string& pdf_path);
// `output_dir` empty or missing: beside the PDF. `prefix` empty or missing: the PDF's stem.
Json write_insurance_outputs(const std::string& pdf_path, const std::optional<std::string>& output_dir = std::nullopt,
                             const std::optional<std::string>& prefix = std::nullopt);

}  // namespace ovra::documents::insurance_pdf_parser
