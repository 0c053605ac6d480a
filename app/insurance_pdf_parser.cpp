#include "app/insurance_pdf_parser.h"

namespace ovra::insurance_pdf_parser {

parse_insurance_pdf::ParseResult build_outputs_for_pdf(const std::string& pdf_path) {
    return parse_insurance_pdf::build_outputs_for_pdf(std::filesystem::path(pdf_path));
}

Json write_insurance_outputs(const std::string& pdf_path, const std::optional<std::string>& output_dir,
                             const std::optional<std::string>& prefix) {
    std::optional<std::filesystem::path> dir;
    if (output_dir && !output_dir->empty())
        dir = std::filesystem::path(*output_dir);
    return parse_insurance_pdf::write_outputs_for_pdf(std::filesystem::path(pdf_path), dir, prefix);
}

}  // namespace ovra::insurance_pdf_parser
