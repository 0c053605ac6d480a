#include "app/drug_master/salt_notation.h"

#include <optional>
#include <set>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/drug_master/alias_map.h"
#include "app/drug_master/atc_classification.h"

namespace ovra::drug_master {

namespace {

// Every Hangul syllable takes three bytes in UTF-8.
constexpr size_t kSyllableBytes = 3;
constexpr std::string_view kSalt = "염";

struct SaltReading {
    std::string_view acid;
    std::string_view core;
    std::string_view rest;  // suffix notation only
};

bool all_hangul_syllables(std::string_view s) {
    if (s.empty() || s.size() % kSyllableBytes != 0)
        return false;
    const std::u32string cps = common::to_u32(s);
    if (cps.size() * kSyllableBytes != s.size())
        return false;
    for (char32_t cp : cps) {
        if (!common::is_hangul_syllable(cp))
            return false;
    }
    return true;
}

std::string_view acid_at(std::string_view s, size_t pos) {
    for (std::string_view acid : _SALT_ACID_PREFIXES) {
        if (s.substr(pos).starts_with(acid))
            return acid;
    }
    return {};
}

// core + acid + "염" + rest, with the shortest core of at least one syllable.
std::optional<SaltReading> read_suffix_notation(std::string_view s) {
    if (!all_hangul_syllables(s))
        return std::nullopt;
    for (size_t k = kSyllableBytes; k < s.size(); k += kSyllableBytes) {
        const std::string_view acid = acid_at(s, k);
        if (acid.empty() || !s.substr(k + acid.size()).starts_with(kSalt))
            continue;
        return SaltReading{acid, s.substr(0, k), s.substr(k + acid.size() + kSalt.size())};
    }
    return std::nullopt;
}

// acid + core, with a core of at least two syllables.
std::optional<SaltReading> read_prefix_notation(std::string_view s) {
    if (!all_hangul_syllables(s))
        return std::nullopt;
    const std::string_view acid = acid_at(s, 0);
    if (acid.empty() || s.size() - acid.size() < 2 * kSyllableBytes)
        return std::nullopt;
    return SaltReading{acid, s.substr(acid.size()), {}};
}

const Json& entry_list(const Json& entries) {
    static const Json empty = Json::array();
    if (!common::json_truthy(entries))
        return empty;
    if (!entries.is_array())
        throw ValueError("drug master entries are not a list");
    return entries;
}

const Json& require_object(const Json& entry) {
    if (!entry.is_object())
        throw ValueError("drug master entry is not an object");
    return entry;
}

std::string_view entry_code(const Json& entry, std::string& scratch) {
    return common::strip_view(field_view(require_object(entry), "ingredient_code", scratch));
}

}  // namespace

std::string _salt_notation_counterpart(std::string_view written_form) {
    const std::string text = common::strip(written_form);
    if (text.empty())
        return {};
    std::string counterpart;
    const auto suffix = read_suffix_notation(text);
    if (suffix && suffix->core.size() >= 2 * kSyllableBytes) {
        counterpart = std::string(suffix->acid) + std::string(suffix->core) + std::string(suffix->rest);
    } else if (const auto prefix = read_prefix_notation(text)) {
        counterpart = std::string(prefix->core) + std::string(prefix->acid) + std::string(kSalt);
    }
    return counterpart == text ? std::string() : counterpart;
}

CounterpartsByCode build_salt_notation_counterparts(const Json& entries) {
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> forms_by_code;
    for (const Json& entry : entry_list(entries)) {
        std::string scratch[3];
        const std::string_view code = entry_code(entry, scratch[0]);
        if (code.empty())
            continue;
        auto forms_at = forms_by_code.find(code);
        if (forms_at == forms_by_code.end())
            forms_at = forms_by_code.emplace(std::string(code), std::set<std::string, std::less<>>()).first;
        auto& forms = forms_at->second;
        const std::string_view ingredient = common::strip_view(field_view(entry, "ingredient_name", scratch[1]));
        const std::string parenthetical =
            _extract_parenthetical_ingredient(field_view(entry, "product_name", scratch[2]));
        for (const std::string_view candidate : {ingredient, std::string_view(parenthetical)}) {
            if (candidate.empty())
                continue;
            forms.emplace(candidate);
            // The bare form drops what follows the salt ("수화물"); a one-syllable core is fine here.
            if (const auto suffix = read_suffix_notation(candidate); suffix && !suffix->rest.empty())
                forms.insert(std::string(suffix->core) + std::string(suffix->acid) + std::string(kSalt));
        }
    }
    CounterpartsByCode result;
    for (const auto& [code, forms] : forms_by_code) {
        CounterpartMap pairs;
        for (const auto& form : forms) {
            if (std::string counterpart = _salt_notation_counterpart(form); !counterpart.empty())
                pairs.emplace(form, std::move(counterpart));
        }
        if (!pairs.empty())
            result.emplace(code, std::move(pairs));
    }
    return result;
}

AliasSet _salt_notation_text_variants(std::string_view text, const CounterpartMap* counterparts) {
    AliasSet variants;
    if (text.empty() || counterparts == nullptr)
        return variants;
    for (const auto& [form, counterpart] : *counterparts) {
        if (form.empty())
            continue;
        const size_t at = text.find(form);
        if (at == std::string_view::npos)
            continue;
        std::string variant(text.substr(0, at));
        variant += counterpart;
        variant += text.substr(at + form.size());
        variants.insert(std::move(variant));
    }
    variants.erase(std::string(text));
    return variants;
}

std::vector<AliasSet> _collect_salt_notation_additions(const Json& entries,
                                                       const CounterpartsByCode& salt_counterparts_by_code,
                                                       const std::vector<AliasSet>& baseline_aliases,
                                                       const AliasFunction& full_alias_fn) {
    const Json& list = entry_list(entries);
    const size_t count = list.size();
    static const AliasSet kNoAliases;
    auto baseline = [&](size_t i) -> const AliasSet& {
        return i < baseline_aliases.size() ? baseline_aliases[i] : kNoAliases;
    };

    // Candidates first, so that only the aliases that matter get their baseline classes.
    std::vector<AliasSet> candidates(count);
    AliasMap wanted;
    for (size_t i = 0; i < count; ++i) {
        std::string scratch;
        const auto it = salt_counterparts_by_code.find(entry_code(list[i], scratch));
        if (it == salt_counterparts_by_code.end() || it->second.empty())
            continue;
        for (auto& alias : full_alias_fn(list[i], &it->second)) {
            if (!baseline(i).contains(alias)) {
                wanted.try_emplace(alias, static_cast<int>(wanted.size()));
                candidates[i].insert(std::move(alias));
            }
        }
    }
    std::vector<AliasSet> additions(count);
    if (wanted.size() == 0)
        return additions;

    std::vector<std::optional<std::string>> classes(count);
    auto class_of = [&](size_t i) -> const std::string& {
        if (!classes[i])
            classes[i] = _entry_drug_class(list[i]);
        return *classes[i];
    };
    // Per wanted alias: the class its baselines give it, and whether they give it several.
    struct Claim {
        std::optional<std::string> drug_class;
        bool several = false;
    };
    std::vector<Claim> baseline_classes(wanted.size());
    for (size_t i = 0; i < count; ++i) {
        for (const auto& alias : baseline(i)) {
            const int* id = wanted.find(alias);
            if (id == nullptr)
                continue;
            Claim& claim = baseline_classes[static_cast<size_t>(*id)];
            if (!claim.drug_class)
                claim.drug_class = class_of(i);
            else if (*claim.drug_class != class_of(i))
                claim.several = true;
        }
    }

    std::vector<std::optional<std::string>> accepted_new_classes(wanted.size());
    for (size_t i = 0; i < count; ++i) {
        if (candidates[i].empty())
            continue;
        const std::string& own_class = class_of(i);
        for (const auto& alias : candidates[i]) {
            const auto id = static_cast<size_t>(wanted.at(alias));
            const Claim& held = baseline_classes[id];
            if (held.several || (held.drug_class && *held.drug_class != own_class))
                continue;
            auto& granted = accepted_new_classes[id];
            if (granted && *granted != own_class)
                continue;
            granted = own_class;
            additions[i].insert(alias);
        }
    }
    return additions;
}

}  // namespace ovra::drug_master
