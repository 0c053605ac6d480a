#pragma once
// INI documents as the legacy "settings.ini" holds them: "[Section]" headers, "key = value"
// (or "key: value") lines, "#" and ";" comments, indented continuation lines. Key names are
// matched in lower case; values are kept verbatim ("%" has no meaning).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovra::common {

struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;  // lower-case key, value
};

class IniDocument {
public:
    // Sections in the order first read; "DEFAULT" is kept apart and written first.
    const std::vector<IniSection>& sections() const { return m_sections; }
    const IniSection& defaults() const { return m_defaults; }

    bool has_section(std::string_view name) const;
    const std::string* get(std::string_view section, std::string_view key) const;
    // Adds the section at the end when missing; a key keeps its place when present.
    void set(std::string_view section, std::string_view key, std::string_view value);

    // Raises ValueError for text before the first header, a section or key given twice, or a
    // line that is none of header, key line, continuation, comment or blank.
    static IniDocument parse(std::string_view text);
    // Each section as its header, its key lines and an empty line, lines ended by CR LF.
    std::string write() const;

private:
    IniSection* section(std::string_view name);

    IniSection m_defaults{"DEFAULT", {}};
    std::vector<IniSection> m_sections;
};

}  // namespace ovra::common
