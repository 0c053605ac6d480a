#include "app/documents/insurance_pdf_parser.h"

namespace ovra::documents::insurance_pdf_parser {

documents::parse_insurance_pdf::ParseResult build_outputs_for_pdf(const std::string& pdf_path) {
    return documents::parse_insurance_pdf::build_outputs_for_pdf(std::filesystem::path(pdf_path));
}

Json write_insurance_outputs(const std::string& pdf_path, const std::optional<std::string>& output_dir,
                             const std::optional<std::string>& prefix) {
    std::optional<std::filesystem::path> dir;
    if (output_dir && !output_dir->empty())
        dir = std::filesystem::path(*output_dir);
    return documents::parse_insurance_pdf::write_outputs_for_pdf(std::filesystem::path(pdf_path), dir, prefix);
}

}  // namespace ovra::documents::insurance_pdf_parser
