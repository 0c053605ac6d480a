#include "app/disclosure/analyzer_medications.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_drug_class.h"
#include "app/drug_master/drug_atc_catalog.h"

namespace ovra::disclosure {

namespace {

constexpr std::array<std::string_view, 5> kSkipKeywords = {"조제", "관리료", "퇴원환자조제", "처방조제", "약국관리"};

const common::Regex& trailing_strength_group() {
    static const common::Regex re("_\\([^)]*\\)\\s*$");
    return re;
}

const common::Regex& bracket_segment() {
    static const common::Regex re("\\[.*?\\]");
    return re;
}

const common::Regex& strength_only_name() {
    static const common::Regex re("^[\\d.]+\\s*(mg|g|mL|정|캡슐|포|밀리|mcg|ug)$", common::kRegexIgnoreCase);
    return re;
}

const common::Regex& space_runs() {
    static const common::Regex re("\\s+");
    return re;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// "총투약일수" as a whole number of at least 1; empty or unreadable text counts as 0 first.
long long read_days(std::string_view text) {
    const std::string value = text.empty() ? std::string("0") : std::string(text);
    return std::max<long long>(common::py_int(value).value_or(0), 1);
}

std::string without_spaces(std::string_view text) {
    return space_runs().sub(text, "");
}

std::string member_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? std::string() : common::text_form(*it);
}

}  // namespace

Json MedicationRecord::to_json() const {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(10);  // growing would copy the members so far
    out["date"] = date;
    out["hospital"] = hospital;
    if (from_prescription) {
        out["prescribing_hospital"] = prescribing_hospital;
        out["dispensary"] = dispensary;
        out["anchor_status"] = anchor_status;
    }
    out["drug_name"] = drug_name;
    out["ingredient"] = ingredient;
    out["days"] = days;
    if (from_prescription) {
        out["source"] = source;
        out["drug_class"] = drug_class;
    }
    return out;
}

Json to_json(const std::vector<MedicationRecord>& meds) {
    Json out = Json::array();
    for (const MedicationRecord& med : meds)
        out.push_back(med.to_json());
    return out;
}

std::pair<std::string, std::string> parse_drug_from_codename(std::string_view code_name) {
    if (code_name.empty())
        return {};
    std::string cleaned = common::strip(trailing_strength_group().sub(code_name, ""));
    cleaned = common::strip(bracket_segment().sub(cleaned, ""));

    std::string drug_name = cleaned;
    std::string ingredient;
    const size_t idx_open = cleaned.find('(');
    const size_t idx_close = cleaned.rfind(')');
    if (idx_open != std::string::npos && idx_close != std::string::npos) {
        drug_name = common::strip(std::string_view(cleaned).substr(0, idx_open));
        if (idx_close > idx_open)
            ingredient = common::strip(std::string_view(cleaned).substr(idx_open + 1, idx_close - idx_open - 1));
    }
    if (strength_only_name().search(drug_name))
        return {};
    if (common::cp_len(drug_name) <= 2 && ingredient.empty())
        return {};
    return {std::move(drug_name), std::move(ingredient)};
}

std::vector<MedicationRecord> extract_medications_from_detail(const RecordTable& detail_rows) {
    std::vector<MedicationRecord> meds;
    const int col_kind = detail_rows.column_index("진료내역");
    const int col_code = detail_rows.column_index("코드명");
    const int col_days = detail_rows.column_index("총투약일수");
    const int col_date = detail_rows.column_index("진료시작일");
    const int col_hospital = detail_rows.column_index("병·의원&약국");
    for (const RecordRow& row : detail_rows.rows) {
        const std::string& kind = detail_rows.cell(row, col_kind);
        if (!contains(kind, "투약") && !contains(kind, "처방전료"))
            continue;
        const std::string& code_name = detail_rows.cell(row, col_code);
        if (code_name.empty())
            continue;
        if (std::any_of(kSkipKeywords.begin(), kSkipKeywords.end(),
                        [&](std::string_view keyword) { return contains(code_name, keyword); }))
            continue;
        const long long days = read_days(detail_rows.cell(row, col_days));
        auto [drug_name, ingredient] = parse_drug_from_codename(code_name);
        if (drug_name.empty() && ingredient.empty())
            continue;
        MedicationRecord med;
        med.date = detail_rows.cell(row, col_date);
        med.hospital = detail_rows.cell(row, col_hospital);
        med.drug_name = std::move(drug_name);
        med.ingredient = std::move(ingredient);
        med.days = days;
        meds.push_back(std::move(med));
    }
    return meds;
}

std::vector<MedicationRecord> extract_medications_from_prescription(const RecordTable& rx_rows) {
    const int col_source = rx_rows.column_index("출처");
    const int col_kind = rx_rows.column_index("처방/조제");
    const int col_entity = rx_rows.column_index("병·의원&약국");
    const int col_date = rx_rows.column_index("진료시작일");
    const int col_drug = rx_rows.column_index("약품명");
    const int col_ingredient = rx_rows.column_index("성분명");
    const int col_days = rx_rows.column_index("총투약일수");
    const int col_prescriber = rx_rows.column_index("처방기관");
    const int col_dispenser = rx_rows.column_index("조제기관");
    const int col_pharmacy = rx_rows.column_index("약국");
    const int col_class = rx_rows.column_index("약효분류");
    auto text = [&](const RecordRow& row, int col) { return common::strip(rx_rows.cell(row, col)); };

    // Date text to the institutions that prescribed on it: institution key (no white space)
    // to the first written name, in row order.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> hospitals_by_date;
    for (const RecordRow& row : rx_rows.rows) {
        if (text(row, col_source) == _MED_SOURCE)
            continue;
        const std::string entity = text(row, col_entity);
        if (entity.empty() || contains(text(row, col_kind), "조제"))
            continue;
        auto& hospitals = hospitals_by_date[rx_rows.cell(row, col_date)];
        std::string key = without_spaces(entity);
        const bool known =
            std::any_of(hospitals.begin(), hospitals.end(), [&](const auto& entry) { return entry.first == key; });
        if (!known)
            hospitals.emplace_back(std::move(key), entity);
    }

    std::vector<MedicationRecord> meds;
    for (const RecordRow& row : rx_rows.rows) {
        const std::string raw_drug = common::strip(common::replace_all(rx_rows.cell(row, col_drug), "\n", " "));
        std::string ingredient = common::strip(common::replace_all(rx_rows.cell(row, col_ingredient), "\n", " "));
        if (raw_drug.empty() && ingredient.empty())
            continue;
        const long long days = read_days(rx_rows.cell(row, col_days));
        auto [drug_name, inner_ingredient] = parse_drug_from_codename(raw_drug);
        if (drug_name.empty()) {
            const size_t cut = raw_drug.find('_');
            drug_name = cut == std::string::npos ? raw_drug : common::strip(std::string_view(raw_drug).substr(0, cut));
        }
        if (ingredient.empty() && !inner_ingredient.empty())
            ingredient = std::move(inner_ingredient);

        MedicationRecord med;
        med.from_prescription = true;
        med.source = text(row, col_source);
        med.date = rx_rows.cell(row, col_date);
        const std::string kind = text(row, col_kind);
        const std::string entity = text(row, col_entity);
        if (med.source == _MED_SOURCE) {
            const std::string& raw_prescriber = rx_rows.cell(row, col_prescriber);
            med.prescribing_hospital =
                common::strip(raw_prescriber.empty() ? rx_rows.cell(row, col_entity) : raw_prescriber);
            med.dispensary = text(row, col_dispenser);
            if (med.dispensary.empty())
                med.dispensary = text(row, col_pharmacy);
            med.anchor_status = med.prescribing_hospital.empty() ? kAnchorPharmacyOnly : kAnchorDirect;
        } else if (contains(kind, "조제")) {
            const auto it = hospitals_by_date.find(med.date);
            const size_t prescribers = it == hospitals_by_date.end() ? 0 : it->second.size();
            if (prescribers == 1) {
                med.prescribing_hospital = it->second.front().second;
                med.anchor_status = kAnchorDateSingleHospital;
            } else {
                med.anchor_status = prescribers >= 2 ? kAnchorAmbiguous : kAnchorPharmacyOnly;
            }
            med.dispensary = entity;
        } else {
            med.prescribing_hospital = entity;
            med.dispensary = text(row, col_pharmacy);
            med.anchor_status = entity.empty() ? kAnchorUnknown : kAnchorDirect;
        }
        med.hospital = med.prescribing_hospital;
        med.drug_name = std::move(drug_name);
        med.ingredient = std::move(ingredient);
        med.days = days;
        med.drug_class = text(row, col_class);
        meds.push_back(std::move(med));
    }
    return meds;
}

Json DrugSummary::to_json() const {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(15);  // growing would copy the members so far
    out["name"] = name;
    out["match_key"] = match_key;
    out["count"] = count;
    out["total_days"] = total_days;
    out["first_date"] = first_date;
    out["last_date"] = last_date;
    out["category"] = category;
    out["atc_code"] = atc_code;
    out["drug_class"] = drug_class;
    out["clinical_significance"] = clinical_significance;
    out["drug_match_source"] = drug_match_source;
    out["product_name"] = product_name;
    out["ingredient_name"] = ingredient_name;
    out["ingredient_code"] = ingredient_code;
    out["product_code"] = product_code;
    return out;
}

Json to_json(const std::vector<DrugSummary>& summaries) {
    Json out = Json::array();
    for (const DrugSummary& summary : summaries)
        out.push_back(summary.to_json());
    return out;
}

std::array<std::string, 4> _rx_sig(const MedicationRecord& med) {
    return {med.date, without_spaces(med.drug_name), without_spaces(med.ingredient),
            without_spaces(med.prescribing_hospital)};
}

std::vector<DrugSummary> aggregate_medications(const std::vector<MedicationRecord>& meds,
                                               drug_master::OfficialDrugMaster& master) {
    std::vector<const MedicationRecord*> pointers;
    pointers.reserve(meds.size());
    for (const MedicationRecord& med : meds)
        pointers.push_back(&med);
    return aggregate_medications(pointers, master);
}

std::vector<DrugSummary> aggregate_medications(const std::vector<const MedicationRecord*>& meds,
                                               drug_master::OfficialDrugMaster& master) {
    // Issued lines that a dispensed line repeats, held by identity.
    auto takes_part = [](const MedicationRecord& med) {
        return med.source != _MED_SOURCE && med.from_prescription && !common::strip_view(med.drug_name).empty();
    };
    std::map<std::array<std::string, 4>, std::vector<long long>> pharm_pool;
    for (const MedicationRecord* med : meds) {
        if (takes_part(*med) && !med->dispensary.empty() && !med->prescribing_hospital.empty())
            pharm_pool[_rx_sig(*med)].push_back(med->days);
    }
    std::unordered_set<const MedicationRecord*> shadowed;
    for (const MedicationRecord* issued : meds) {
        const MedicationRecord& med = *issued;
        if (!takes_part(med) || !med.dispensary.empty() || med.prescribing_hospital.empty())
            continue;
        const auto it = pharm_pool.find(_rx_sig(med));
        if (it == pharm_pool.end())
            continue;
        auto& pool = it->second;
        const auto same_days = std::find(pool.begin(), pool.end(), med.days);
        if (same_days != pool.end()) {
            pool.erase(same_days);
            shadowed.insert(issued);
        }
    }

    struct Accumulator {
        DrugSummary summary;
        std::vector<std::string> dates;
        std::string display_name;
    };
    std::vector<Accumulator> accumulators;
    std::map<std::string, size_t> by_key;
    // Lines repeat the same few drugs, and a text the master and the catalog do not know is
    // asked again by every line of its drug: each text is looked up once per call.
    std::unordered_map<std::string, std::string> categories;
    auto category_of = [&](const std::string& text) -> const std::string& {
        auto [it, fresh] = categories.try_emplace(text);
        if (fresh)
            it->second = classify_drug(text, master);
        return it->second;
    };
    std::unordered_map<std::string, Json> answers;
    auto answer_of = [&](const std::string& text) -> const Json& {
        auto [it, fresh] = answers.try_emplace(text);
        if (fresh) {
            const Json query = text;
            it->second = master.lookup_drug_text(query);
            if (it->second.empty())
                it->second = drug_master::catalog::lookup_drug_text(query);
        }
        return it->second;
    };
    for (const MedicationRecord* record : meds) {
        if (shadowed.count(record))
            continue;
        const MedicationRecord& med = *record;
        const std::string& key = med.ingredient.empty() ? med.drug_name : med.ingredient;
        if (key.empty())
            continue;
        auto [slot, added] = by_key.try_emplace(key, accumulators.size());
        if (added) {
            accumulators.emplace_back();
            accumulators.back().summary.match_key = key;
        }
        Accumulator& acc = accumulators[slot->second];
        DrugSummary& summary = acc.summary;
        summary.count += 1;
        summary.total_days += med.days;
        acc.dates.push_back(med.date);

        if (summary.category.empty()) {
            summary.category = category_of(key);
            if (summary.category.empty())
                summary.category = category_of(med.drug_name);
        }
        if (summary.atc_code.empty()) {
            const Json& answer = answer_of(key + " " + med.drug_name);
            if (!answer.empty()) {
                summary.atc_code = member_text(answer, "atc_code");
                summary.drug_class = member_text(answer, "drug_class");
                summary.clinical_significance = member_text(answer, "clinical_significance");
                summary.product_name = member_text(answer, "product_name");
                summary.ingredient_name = member_text(answer, "ingredient_name");
                summary.ingredient_code = member_text(answer, "ingredient_code");
                summary.product_code = member_text(answer, "product_code");
                summary.drug_match_source = member_text(answer, "source");
                if (summary.drug_match_source.empty())
                    summary.drug_match_source = "drug_atc_catalog";
            }
        }
        if (!med.drug_name.empty() && acc.display_name.empty())
            acc.display_name = med.drug_name;
    }

    std::stable_sort(accumulators.begin(), accumulators.end(), [](const Accumulator& a, const Accumulator& b) {
        return a.summary.total_days > b.summary.total_days;
    });
    std::vector<DrugSummary> out;
    out.reserve(accumulators.size());
    for (Accumulator& acc : accumulators) {
        std::vector<std::string> dates;
        std::copy_if(acc.dates.begin(), acc.dates.end(), std::back_inserter(dates),
                     [](const std::string& date) { return !date.empty(); });
        std::sort(dates.begin(), dates.end());
        DrugSummary summary = std::move(acc.summary);
        if (!dates.empty()) {
            summary.first_date = dates.front();
            summary.last_date = dates.back();
        }
        const std::string& key = summary.match_key;
        if (acc.display_name.empty())
            summary.name = key;
        else if (acc.display_name == key)
            summary.name = acc.display_name;
        else
            summary.name = acc.display_name + " (" + key + ")";
        out.push_back(std::move(summary));
    }
    return out;
}

}  // namespace ovra::disclosure
