#include "app/common/ini.h"

#include <algorithm>

#include "app/common/errors.h"
#include "app/common/text.h"

namespace ovra::common {

namespace {

constexpr std::string_view kDefaultSection = "DEFAULT";

std::vector<std::string> lines_of(std::string_view text) {
    std::string unified = replace_all(replace_all(text, "\r\n", "\n"), "\r", "\n");
    return split(unified, "\n");
}

std::string* find_value(IniSection& section, std::string_view key) {
    for (auto& [name, value] : section.entries) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

}  // namespace

bool IniDocument::has_section(std::string_view name) const {
    if (name == kDefaultSection)
        return true;
    return std::any_of(m_sections.begin(), m_sections.end(), [&](const IniSection& s) { return s.name == name; });
}

IniSection* IniDocument::section(std::string_view name) {
    if (name == kDefaultSection)
        return &m_defaults;
    for (IniSection& s : m_sections) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

const std::string* IniDocument::get(std::string_view section_name, std::string_view key) const {
    auto* self = const_cast<IniDocument*>(this);
    IniSection* s = self->section(section_name);
    return s ? find_value(*s, lower(key)) : nullptr;
}

void IniDocument::set(std::string_view section_name, std::string_view key, std::string_view value) {
    IniSection* s = section(section_name);
    if (s == nullptr) {
        m_sections.push_back(IniSection{std::string(section_name), {}});
        s = &m_sections.back();
    }
    const std::string name = lower(key);
    if (std::string* current = find_value(*s, name))
        *current = std::string(value);
    else
        s->entries.emplace_back(name, std::string(value));
}

IniDocument IniDocument::parse(std::string_view text) {
    constexpr size_t kNone = static_cast<size_t>(-1);
    constexpr size_t kDefaults = static_cast<size_t>(-2);
    struct Entry {
        size_t section;
        std::string key;
        std::vector<std::string> pieces;
    };
    std::vector<IniSection> sections;
    std::vector<Entry> entries;
    size_t current = kNone;
    size_t open_entry = kNone;  // the entry continuation lines belong to
    size_t key_indent = 0;
    size_t number = 0;

    auto fail = [&number](const std::string& why) { throw ValueError("line " + std::to_string(number) + ": " + why); };
    auto has_key = [&entries](size_t section, const std::string& key) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.section == section && e.key == key; });
    };

    for (const std::string& line : lines_of(text)) {
        ++number;
        const std::string value = strip(line);
        if (!value.empty() && (value[0] == '#' || value[0] == ';'))
            continue;
        if (value.empty()) {
            // A blank line inside a value stays part of it; trailing ones are dropped below.
            if (open_entry != kNone)
                entries[open_entry].pieces.push_back("");
            continue;
        }
        const size_t indent = line.size() - lstrip(line).size();
        if (open_entry != kNone && indent > key_indent) {
            entries[open_entry].pieces.push_back(value);
            continue;
        }
        key_indent = indent;
        open_entry = kNone;
        if (value.size() > 2 && value.front() == '[' && value.back() == ']') {
            const std::string name = value.substr(1, value.size() - 2);
            if (name == kDefaultSection) {
                current = kDefaults;
                continue;
            }
            auto found =
                std::find_if(sections.begin(), sections.end(), [&](const IniSection& s) { return s.name == name; });
            if (found != sections.end())
                fail("section '" + name + "' given twice");
            sections.push_back(IniSection{name, {}});
            current = sections.size() - 1;
            continue;
        }
        if (current == kNone)
            fail("text before the first section header");
        const size_t delimiter = value.find_first_of("=:");
        if (delimiter == std::string::npos)
            fail("not a key line");
        std::string key = lower(rstrip(value.substr(0, delimiter)));
        if (key.empty())
            fail("a key line without a key");
        if (has_key(current, key))
            fail("key '" + key + "' given twice");
        entries.push_back(Entry{current, std::move(key), {strip(value.substr(delimiter + 1))}});
        open_entry = entries.size() - 1;
    }

    IniDocument doc;
    doc.m_sections = std::move(sections);
    for (const Entry& entry : entries) {
        IniSection& target = entry.section == kDefaults ? doc.m_defaults : doc.m_sections[entry.section];
        target.entries.emplace_back(entry.key, rstrip(join(entry.pieces, "\n")));
    }
    return doc;
}

std::string IniDocument::write() const {
    std::string out;
    auto write_section = [&out](const IniSection& s) {
        out += "[" + s.name + "]\r\n";
        for (const auto& [key, value] : s.entries)
            out += key + " = " + replace_all(value, "\n", "\r\n\t") + "\r\n";
        out += "\r\n";
    };
    if (!m_defaults.entries.empty())
        write_section(m_defaults);
    for (const IniSection& s : m_sections)
        write_section(s);
    return out;
}

}  // namespace ovra::common
