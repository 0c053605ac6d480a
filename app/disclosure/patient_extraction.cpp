#include "app/disclosure/patient_extraction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/arena.h"
#include "app/common/errors.h"
#include "app/common/flatten.h"
#include "app/common/json.h"
#include "app/common/json_shared_list.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_codes.h"
#include "app/disclosure/analyzer_dates.h"
#include "app/disclosure/analyzer_evidence.h"
#include "app/disclosure/analyzer_exam.h"
#include "app/disclosure/analyzer_hospital.h"
#include "app/disclosure/analyzer_inferred.h"
#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/analyzer_review.h"
#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/analyzer_spans.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/analyzer_surgery_events.h"
#include "app/disclosure/analyzer_surgery_exclusions.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/disclosure/analyzer_visit_rows.h"
#include "app/disclosure/criteria.h"
#include "app/disclosure/disclosure_flags.h"

namespace ovra::disclosure {

using common::DateTime;

namespace {

namespace fs = std::filesystem;

// Small sets of institution names: a handful per key, kept in first-seen order.
using NameSet = std::vector<std::string>;
using MedIndexList = std::vector<std::size_t>;
using MedIndexView = std::span<const std::size_t>;

const NameSet kNoNames;
const MedIndexList kNoMeds;
const std::string kNoText;

template <typename Map, typename Key>
const auto& lookup(const Map& map, const Key& key, const typename Map::mapped_type& fallback) {
    const auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

long long whole_number(const std::string& text) {
    const std::optional<long long> value = common::py_int(text);
    if (!value)
        throw ValueError("invalid literal for int() with base 10: '" + text + "'");
    return *value;
}

DateTime parse_row_date(const std::string& text) {
    const std::optional<DateTime> value = _safe_parse_date(text);
    if (!value)
        throw ValueError("time data '" + text + "' does not match format '%Y-%m-%d'");
    return *value;
}

// The shape of the loaded dates; such a text that parses names its day alone.
bool has_date_shape(std::string_view date) {
    return date.size() == 10 && date[4] == '-' && date[7] == '-';
}

int day_number(const DateTime& day) {
    return static_cast<int>(common::day_ordinal(day.year, day.month, day.day));
}

std::string text_of(const Json& object, const char* key) {
    return common::text_form(common::member_or_null(object, key));
}

bool truthy_member(const Json& object, const char* key) {
    return common::json_truthy(common::member_or_null(object, key));
}

// --- one call's state

struct InpatientEvent {
    std::string date;
    DateTime dt;
    DateTime end_dt;
    std::string hospital;
    long long days = 0;
};

struct ExamEvent {
    std::string_view date;  // the visit row's cell
    DateTime dt;
    std::string_view hospital;  // the visit row's cell
    std::string_view detail;    // the visit's exam evidence, kept beside the events
};

struct SurgeryEvent {
    Json event;  // as the visit's surgery evidence gave it
    DateTime dt;
};

// Answers about the institution texts of one day's medication lines: they name a few
// institutions, each many times, so each text is asked about once.
class HospitalAnswers {
public:
    template <typename Answer>
    bool get(const std::string& hospital, Answer&& answer) {
        for (std::size_t i = 0; i < m_count; ++i) {
            if (*m_seen[i].first == hospital)
                return m_seen[i].second;
        }
        const bool value = answer();
        if (m_count < m_seen.size())
            m_seen[m_count++] = {&hospital, value};
        return value;
    }
    void clear() { m_count = 0; }

private:
    std::array<std::pair<const std::string*, bool>, 4> m_seen{};
    std::size_t m_count = 0;
};

// One day of a disease in the basic rows, with what the day's look-ups give: made once per
// disease, so that its windows, date matching and span anchoring look nothing up again.
struct DiseaseDay {
    const std::string* date = nullptr;
    std::optional<DateTime> dt;                 // when the text is a "%Y-%m-%d" date
    int day = std::numeric_limits<int>::min();  // dt's day number
    const NameSet* hospitals = &kNoNames;       // the code's institutions of the day
    MedIndexView meds;                          // the day's medications
    // Where those of `meds` whose institution names one of `hospitals` lie in the disease's
    // matched list, once made.
    std::size_t matched_at = 0;
    std::size_t matched_count = 0;
    bool matched = false;
};

struct DiseaseDays {
    std::vector<DiseaseDay> visits;  // the code's visit days, ascending
    std::vector<DiseaseDay> rx;      // the code's pharmacy days, ascending
    MedIndexList matched;            // the matched medications of the visit days, day after day
    bool canonical_visits = true;    // every visit day is "YYYY-MM-DD": their day numbers ascend
};

struct BasicColumns {
    int date = -1;
    int code = -1;
    int name = -1;
    int hospital = -1;
    int kind = -1;
    int days = -1;
    int dept = -1;

    BasicColumns() = default;
    explicit BasicColumns(const RecordTable& basic)
        : date(basic.column_index("진료시작일")),
          code(basic.column_index("주상병코드")),
          name(basic.column_index("주상병명")),
          hospital(basic.column_index("병·의원&약국")),
          kind(basic.column_index("입원/외래")),
          days(basic.column_index("내원일수")),
          dept(basic.column_index("진단과")) {}
};

// The institution lists of the codes' days. Most days name one institution, and the rows
// name a few institutions, each stored once: a day of one institution shares that
// institution's list, and a day that names more has a list of its own.
class DayNames {
public:
    const NameSet* one(const std::string& hospital) {
        auto [at, fresh] = m_single.try_emplace(&hospital);
        if (fresh)
            at->second.push_back(hospital);
        return &at->second;
    }
    // `names` with `hospital` added at the end unless it is there already.
    const NameSet* with(const NameSet* names, const std::string& hospital) {
        if (std::find(names->begin(), names->end(), hospital) != names->end())
            return names;
        NameSet& own = m_own.emplace_back(*names);
        own.push_back(hospital);
        return &own;
    }

private:
    std::unordered_map<const std::string*, NameSet> m_single;
    std::deque<NameSet> m_own;
};

// A day of a code in the basic rows: its date as the table stores it, and the code's
// institutions of that day in first-seen order.
struct CodeDay {
    const std::string* date = nullptr;
    const NameSet* hospitals = nullptr;
};
// A code's days, ascending, each date once.
using CodeDays = std::vector<CodeDay>;

// Adds a row's day; false when the row's date comes before the last day's. Rows mostly
// come in date order: a day is then added at the end, without a search.
bool add_day(DayNames& names, CodeDays& days, const std::string& date, const std::string& hospital) {
    if (!days.empty() && (days.back().date == &date || *days.back().date == date)) {
        days.back().hospitals = names.with(days.back().hospitals, hospital);
        return true;
    }
    const bool in_order = days.empty() || *days.back().date < date;
    days.push_back({&date, names.one(hospital)});
    return in_order;
}

// Days added out of order put in date order, each date once with its institutions in
// first-seen order: the days of one date stay in the order of their rows.
void put_in_order(DayNames& names, CodeDays& days) {
    std::stable_sort(days.begin(), days.end(), [](const CodeDay& a, const CodeDay& b) { return *a.date < *b.date; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (kept > 0 && *days[kept - 1].date == *days[i].date) {
            for (const std::string& hospital : *days[i].hospitals)
                days[kept - 1].hospitals = names.with(days[kept - 1].hospitals, hospital);
        } else {
            if (kept != i)
                days[kept] = std::move(days[i]);
            ++kept;
        }
    }
    days.erase(days.begin() + static_cast<std::ptrdiff_t>(kept), days.end());
}

// Two texts as a key, viewed.
template <typename Text>
struct TextPairHash {
    std::size_t operator()(const std::pair<Text, Text>& key) const noexcept {
        const std::size_t first = common::short_text_hash(key.first);
        return first ^ (common::short_text_hash(key.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
    }
};

const CodeDays kNoDays;

struct Extraction {
    std::string criteria_id;
    RecordTable basic;
    BasicColumns basic_columns;  // of `basic`, found once for every disease
    RecordTable detail;
    RecordTable rx_rows;
    bool rx_used = false;
    std::vector<MedicationRecord> all_meds;
    std::optional<MedicationAggregator> med_aggregator;  // over all_meds
    std::string med_source;
    std::vector<DrugSummary> medications_agg;
    DateTime ref_dt;
    std::string ref_str;
    std::array<DateTime, 4> cutoffs;  // three months, one, two and five years

    std::vector<const RecordRow*> records;
    std::vector<const RecordRow*> pharmacy_records;
    std::set<std::string> pharmacy_codes;
    RecordVisitKeys record_visit_keys;
    DayNames day_names;  // of the days below
    // Looked up once per disease and never walked: hashed. The dates of a code stay in order.
    std::unordered_map<std::string, CodeDays, common::ShortTextHash> rx_dates_by_code;
    std::unordered_map<std::string, CodeDays, common::ShortTextHash> visit_dates_by_code;
    // The medications of each date, by position in all_meds; the dates view theirs. A date's
    // medications in one run view med_positions, those of a date met again are a list of
    // med_lists.
    struct DatedMeds {
        MedIndexView meds;
        MedIndexList* own = nullptr;
    };
    std::unordered_map<std::string_view, DatedMeds, common::ShortTextHash> meds_by_date;
    std::vector<std::size_t> med_positions;  // 0, 1, 2, ... as many as all_meds
    std::deque<MedIndexList> med_lists;
    // Medications whose date parses, by day and then list position.
    std::vector<std::pair<DateTime, std::size_t>> meds_by_day;
    std::vector<bool> judged_meds;  // by position in all_meds: a judgment used the record; as long as all_meds
    std::vector<std::pair<std::string, std::vector<const RecordRow*>>> groups;
    Json diseases = Json::array();

    // By ingredient and drug name, viewed in all_meds.
    std::unordered_map<std::pair<std::string_view, std::string_view>, std::string, TextPairHash<std::string_view>>
        med_text_memo;
    std::vector<std::string_view> med_texts;                   // _med_text of every record of all_meds
    std::vector<DiseaseDays> disease_days;                     // aligned with groups
    MedIndexList disease_meds_scratch;                         // one disease's dated medications at a time
    std::vector<std::pair<int, std::size_t>> med_day_numbers;  // meds_by_day by day number
    // Where in med_day_numbers the days from med_first_day on start, one place per day; empty
    // when the days lie too far apart for a place each.
    std::vector<std::size_t> med_day_starts;
    int med_first_day = 0;
    std::vector<std::uint16_t> med_drug_hits;  // drug_hits of every record of all_meds
    std::vector<std::uint32_t> anchor_marks;   // by record of all_meds: the last disease that took it
    std::uint32_t anchor_mark = 0;             // of the disease whose medications are anchored now
    std::map<std::string, MedIndexList> anchored_meds_by_code;
    std::map<std::string, std::string> anchored_text_by_code;
    ApprovedExclusionAnchors user_excluded_surgery_anchors;

    Json disease_groups = Json::array();
    Json excluded_surgery_items = Json::array();
    Json review_candidates = Json::array();
    Json exam_shadow_metrics = Json::object();
    std::vector<InferredConditionItem> inferred_conditions;

    const DateTime& three_months_ago() const { return cutoffs[0]; }
    const DateTime& one_year_ago() const { return cutoffs[1]; }
    const DateTime& two_years_ago() const { return cutoffs[2]; }
    const DateTime& five_years_ago() const { return cutoffs[3]; }

    void judge(std::size_t med) { judged_meds[med] = true; }
    template <typename Meds>
    void judge_all(const Meds& meds) {
        for (std::size_t med : meds)
            judge(med);
    }

    bool med_matches_any(std::size_t med, const NameSet& names) const {
        return _med_hospital_matches_any(all_meds[med].hospital, names);
    }
};

// --- stage 1: tables, medications, reference date and indexes

void load_and_index(Extraction& x, const fs::path& basic_file, const fs::path& detail_file,
                    const std::optional<fs::path>& rx_file, const DateTime* explicit_dt, const Json& reference_date,
                    const Json& criteria) {
    x.criteria_id = normalize_criteria_id(criteria);
    x.basic = load_basic(basic_file);
    x.detail = load_detail(detail_file);
    x.rx_rows.kind = RecordKind::prescription;

    std::error_code ec;
    if (rx_file && !rx_file->empty() && fs::exists(*rx_file, ec)) {
        x.rx_rows = load_prescription(*rx_file);
        x.rx_used = true;
        x.all_meds = extract_medications_from_prescription(x.rx_rows);
        x.med_source = "prescription";
    } else {
        x.all_meds = extract_medications_from_detail(x.detail);
        x.med_source = "detail";
    }
    x.medications_agg = x.med_aggregator.emplace(x.all_meds).aggregate_all();
    x.judged_meds.assign(x.all_meds.size(), false);

    x.ref_dt = explicit_dt ? infer_reference_date(x.basic, x.detail, x.rx_rows, *explicit_dt)
                           : infer_reference_date(x.basic, x.detail, x.rx_rows, reference_date);
    x.ref_str = common::format_date(x.ref_dt);
    x.cutoffs = _period_cutoffs(x.ref_dt);

    x.basic_columns = BasicColumns(x.basic);
    const BasicColumns& col = x.basic_columns;
    // Per normal code, where its rows go, found once; per code as written, its normal code.
    struct CodeIndex {
        CodeDays* visit_dates = nullptr;
        CodeDays* rx_dates = nullptr;
        bool visits_unordered = false;
        bool rx_unordered = false;
        std::size_t group = 0;
        bool grouped = false;
    };
    std::unordered_map<std::string, CodeIndex> by_code;
    std::unordered_map<std::string, std::pair<const std::string, CodeIndex>*> normalized;
    std::array<std::pair<const std::string*, std::pair<const std::string, CodeIndex>*>, 256> entry_of_cell{};
    // Rows repeat a few institutions, each stored once: whether one is a pharmacy is asked once.
    std::unordered_map<const std::string*, bool> pharmacy_of;
    for (const RecordRow& row : x.basic.rows) {
        const std::string& raw_code = x.basic.cell(row, col.code);
        const std::string& hospital = x.basic.cell(row, col.hospital);
        const std::string& date = x.basic.cell(row, col.date);
        if (raw_code == std::string_view("$"))
            continue;
        // Rows share the stored text of a code: its entry is found by where the text is stored
        // while it stays in its place.
        auto& [code_cell, entry] =
            entry_of_cell[reinterpret_cast<std::uintptr_t>(&raw_code) / sizeof(std::string) % 256];
        if (code_cell != &raw_code) {
            auto [known, fresh_code] = normalized.try_emplace(raw_code, nullptr);
            if (fresh_code)
                known->second = &*by_code.try_emplace(normalize_code(raw_code)).first;
            code_cell = &raw_code;
            entry = known->second;
        }
        const std::string& code = entry->first;
        CodeIndex& index = entry->second;
        auto [pharmacy, fresh_hospital] = pharmacy_of.try_emplace(&hospital, false);
        if (fresh_hospital)
            pharmacy->second = is_pharmacy(hospital);
        if (pharmacy->second) {
            x.pharmacy_records.push_back(&row);
            if (!index.rx_dates) {
                x.pharmacy_codes.insert(code);
                index.rx_dates = &x.rx_dates_by_code[code];
            }
            if (!add_day(x.day_names, *index.rx_dates, date, hospital))
                index.rx_unordered = true;
        } else {
            x.records.push_back(&row);
            if (!index.visit_dates)
                index.visit_dates = &x.visit_dates_by_code[code];
            if (!add_day(x.day_names, *index.visit_dates, date, hospital))
                index.visits_unordered = true;
            if (!index.grouped) {
                index.grouped = true;
                index.group = x.groups.size();
                x.groups.emplace_back(code, std::vector<const RecordRow*>{});
            }
            x.groups[index.group].second.push_back(&row);
        }
    }
    for (auto& [code, index] : by_code) {
        if (index.visits_unordered)
            put_in_order(x.day_names, *index.visit_dates);
        if (index.rx_unordered)
            put_in_order(x.day_names, *index.rx_dates);
    }

    auto add_visit_keys = [&x](const RecordTable& table) {
        const int date_col = table.column_index("진료시작일");
        const int hospital_col = table.column_index("병·의원&약국");
        // Lines of one visit follow each other and share their stored texts: one look-up per visit.
        const std::string* last_date = nullptr;
        const std::string* last_hospital = nullptr;
        const std::string* keys_date = nullptr;
        std::set<std::string, std::less<>>* keys = nullptr;
        auto next_date = x.record_visit_keys.begin();
        for (const RecordRow& row : table.rows) {
            const std::string& date = table.cell(row, date_col);
            const std::string& raw_hospital = table.cell(row, hospital_col);
            if (&date == last_date && &raw_hospital == last_hospital)
                continue;
            last_date = &date;
            last_hospital = &raw_hospital;
            if (date.empty())
                continue;
            const std::string_view hospital = table.cells_trimmed ? raw_hospital : common::strip_view(raw_hospital);
            if (hospital.empty())
                continue;
            // A date's visits follow each other: its set is looked up once for them, next to the
            // date before as dates mostly come in order.
            if (!keys_date || *keys_date != date) {
                const auto at = x.record_visit_keys.try_emplace(next_date, date);
                next_date = std::next(at);
                keys = &at->second;
                keys_date = &date;
            }
            if (keys->find(hospital) == keys->end())
                keys->emplace(hospital);
        }
    };
    add_visit_keys(x.basic);
    add_visit_keys(x.detail);

    // Lines of one date mostly follow each other: the date is looked up and read once for them,
    // and mostly they stay where they are.
    x.meds_by_day.reserve(x.all_meds.size());
    x.meds_by_date.reserve(x.all_meds.size());
    x.med_positions.resize(x.all_meds.size());
    std::iota(x.med_positions.begin(), x.med_positions.end(), std::size_t{0});
    for (std::size_t i = 0, end = 0; i < x.all_meds.size(); i = end) {
        const std::string& date = x.all_meds[i].date;
        for (end = i + 1; end < x.all_meds.size() && x.all_meds[end].date == date;)
            ++end;
        if (!date.empty()) {
            const MedIndexView run(x.med_positions.data() + i, end - i);
            auto [at, fresh] = x.meds_by_date.try_emplace(date);
            Extraction::DatedMeds& same_date = at->second;
            if (fresh) {
                same_date.meds = run;
            } else {
                if (!same_date.own)
                    same_date.own = &x.med_lists.emplace_back(same_date.meds.begin(), same_date.meds.end());
                same_date.own->insert(same_date.own->end(), run.begin(), run.end());
                same_date.meds = *same_date.own;
            }
        }
        if (const std::optional<DateTime> day = _safe_parse_date(date)) {
            for (std::size_t k = i; k < end; ++k)
                x.meds_by_day.emplace_back(*day, k);
        }
    }
    if (!std::is_sorted(x.meds_by_day.begin(), x.meds_by_day.end()))
        std::sort(x.meds_by_day.begin(), x.meds_by_day.end());
}

// --- stages 2 to 5: one disease code

struct VisitFacts {
    std::string code;
    std::vector<const RecordRow*> recs_sorted;
    std::vector<DateTime> starts;  // the dates of recs_sorted
    std::string disease_name;
    std::string first_date;
    long long count = 0;
    bool has_auto = false;
    DateTime last_dt;
    std::string last_date;
    bool has_inpatient = false;
    long long inpatient_days = 0;
    std::vector<InpatientEvent> inpatient_events;
    bool has_surgery = false;
    std::string surgery_detail;
    std::vector<SurgeryEvent> surgery_events;
    bool has_exam = false;
    std::string exam_detail;
    std::vector<ExamEvent> exam_events;
    std::vector<VisitEvidence> evidence;  // the whole-visit checks of recs_sorted
    long long days_since_last = 0;
    bool cured = false;
    bool is_recurrence = false;
    long long recurrence_count = 0;
};

// Inlined whole: it runs for every disease, over each of its visits and their lines.
OVRA_FLATTEN VisitFacts visit_facts(const Extraction& x, const DetailRowsByDate& detail_by_date, LineVerdicts& lines,
                                    ExamLines& exam_lines, const std::string& code,
                                    const std::vector<const RecordRow*>& rows) {
    const RecordTable& basic = x.basic;
    const BasicColumns& col = x.basic_columns;
    VisitFacts f;
    f.code = code;
    f.recs_sorted = rows;
    const auto by_date = [&](const RecordRow* a, const RecordRow* b) {
        return basic.cell(*a, col.date) < basic.cell(*b, col.date);
    };
    if (!std::is_sorted(f.recs_sorted.begin(), f.recs_sorted.end(), by_date))
        std::stable_sort(f.recs_sorted.begin(), f.recs_sorted.end(), by_date);
    const RecordRow& first = *f.recs_sorted.front();
    f.disease_name = clean_disease_name(basic.cell(first, col.name));
    f.first_date = basic.cell(first, col.date);
    f.count = static_cast<long long>(f.recs_sorted.size());

    f.last_dt = parse_row_date(f.first_date);
    std::vector<DateTime>& starts = f.starts;
    starts.reserve(f.recs_sorted.size());
    for (const RecordRow* row : f.recs_sorted) {
        f.has_auto = f.has_auto || row->is_auto;
        const std::string& date = basic.cell(*row, col.date);
        const DateTime r_dt = parse_row_date(date);
        starts.push_back(r_dt);
        DateTime r_end = r_dt;
        if (basic.cell(*row, col.kind) == "입원") {
            const long long n = whole_number(basic.cell(*row, col.days));
            r_end = common::add_days(r_dt, std::max(n - 1, 0LL));
            f.has_inpatient = true;
            f.inpatient_days += n;
            f.inpatient_events.push_back({date, r_dt, r_end, basic.cell(*row, col.hospital), n});
        }
        if (r_end > f.last_dt)
            f.last_dt = r_end;
    }
    f.last_date = common::format_date(f.last_dt);

    f.evidence.resize(f.recs_sorted.size());
    Json events = Json::array();
    // The verdict inputs are read once for all the visits of the disease.
    SurgeryVerdicts verdicts(true, &lines);
    for (std::size_t i = 0; i < f.recs_sorted.size(); ++i) {
        const RecordRow& row = *f.recs_sorted[i];
        const std::string& date = basic.cell(row, col.date);
        const std::string& hospital = basic.cell(row, col.hospital);
        const RowRefs visit_rows = detail_by_date.rows_of(date);
        collect_surgery_events(events, detail_by_date.table(), visit_rows, date, hospital, code, f.disease_name, &lines,
                               &f.evidence[i].surgery, &verdicts);
        for (Json& event : events) {
            if (!f.has_surgery) {
                f.has_surgery = true;
                f.surgery_detail = text_of(event, "detail");
            }
            f.surgery_events.push_back({std::move(event), starts[i]});
        }
        f.evidence[i].exam = check_exam(detail_by_date.table(), visit_rows, date, hospital, &exam_lines);
        const EvidencePair& exam = f.evidence[i].exam;
        if (exam.found) {
            if (!f.has_exam) {
                f.has_exam = true;
                f.exam_detail = exam.detail;
            }
            f.exam_events.push_back({date, starts[i], hospital, exam.detail});
        }
    }

    f.days_since_last = common::days_between(x.ref_dt, f.last_dt);
    f.cured = f.days_since_last > 365 && !is_chronic(code);
    // The start dates are days at midnight: their gaps are those of their day numbers.
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const long long gap = day_number(starts[i]) - day_number(starts[i - 1]);
        if (gap > 365) {
            f.is_recurrence = true;
            ++f.recurrence_count;
        }
    }
    return f;
}

struct WindowFacts {
    bool has_medication = false;
    bool within_3m = false, within_1y = false, within_2y = false, within_5y = false;
    std::vector<const SurgeryEvent*> surgery_3m, surgery_1y, surgery_2y, surgery_5y;
    std::vector<const ExamEvent*> exam_3m, exam_1y;
    std::vector<const InpatientEvent*> inpatient_3m, inpatient_2y, inpatient_5y;
    long long visit_days_3m = 0, visit_days_2y = 0, visit_days_5y = 0;
    long long med_days_5y = 0;
};

// Appends the meds of one day whose institution text names one of `target_hospitals`. The
// other institutions of the day do not change the answer.
void _filter_date_fallback_meds(const Extraction& x, MedIndexView meds, const NameSet& target_hospitals,
                                MedIndexList& matched) {
    HospitalAnswers answers;
    for (std::size_t med : meds) {
        if (answers.get(x.all_meds[med].hospital, [&] { return x.med_matches_any(med, target_hospitals); }))
            matched.push_back(med);
    }
}

// The day's medications from the disease's institutions of the day; valid until the next call.
std::span<const std::size_t> fallback_meds(const Extraction& x, DiseaseDays& days, DiseaseDay& day) {
    if (!day.matched) {
        day.matched = true;
        day.matched_at = days.matched.size();
        _filter_date_fallback_meds(x, day.meds, *day.hospitals, days.matched);
        day.matched_count = days.matched.size() - day.matched_at;
    }
    return std::span<const std::size_t>(days.matched).subspan(day.matched_at, day.matched_count);
}

// Inlined whole: it runs for every disease, over each of its days.
OVRA_FLATTEN DiseaseDays disease_days(const Extraction& x, const VisitFacts& f) {
    const std::string& code = f.code;
    DiseaseDays days;
    const auto fill = [&](DiseaseDay& day, const std::string& date, const NameSet& hospitals) {
        day.date = &date;
        day.hospitals = &hospitals;
        if (day.dt)
            day.day = day_number(*day.dt);
        if (const auto found = x.meds_by_date.find(std::string_view(date)); found != x.meds_by_date.end())
            day.meds = found->second.meds;
    };
    const CodeDays& visit_dates = lookup(x.visit_dates_by_code, code, kNoDays);
    days.visits.resize(visit_dates.size());
    auto visit = days.visits.begin();
    // The visit days are the dates of the disease's rows, read already and in the same order;
    // a row shares the stored text of its date.
    std::size_t row = 0;
    const std::string* previous = nullptr;
    for (const CodeDay& code_day : visit_dates) {
        DiseaseDay& day = *visit++;
        const std::string& date = *code_day.date;
        const auto row_date = [&] { return &x.basic.cell(*f.recs_sorted[row], x.basic_columns.date); };
        while (row < f.recs_sorted.size() && row_date() == previous)
            ++row;
        day.dt =
            row < f.recs_sorted.size() && row_date() == &date ? std::optional(f.starts[row]) : _safe_parse_date(date);
        previous = &date;
        fill(day, date, *code_day.hospitals);
        days.canonical_visits = days.canonical_visits && day.dt && has_date_shape(date);
    }
    const CodeDays& rx_dates = lookup(x.rx_dates_by_code, code, kNoDays);
    days.rx.resize(rx_dates.size());
    auto rx = days.rx.begin();
    for (const CodeDay& code_day : rx_dates) {
        DiseaseDay& day = *rx++;
        day.dt = parse_row_date(*code_day.date);
        fill(day, *code_day.date, *code_day.hospitals);
    }
    return days;
}

// A "내원일수" text as a whole number; most are a few plain digits.
long long visit_days_of(const std::string& text) {
    return text.empty() ? 1 : whole_number(text);
}

// Inlined whole: it runs for every disease, over each of its days.
OVRA_FLATTEN WindowFacts window_facts(Extraction& x, const VisitFacts& f, DiseaseDays& days) {
    const BasicColumns& col = x.basic_columns;
    WindowFacts w;
    w.has_medication = x.pharmacy_codes.count(f.code) > 0;
    w.within_3m = f.last_dt >= x.three_months_ago();
    w.within_1y = f.last_dt >= x.one_year_ago();
    w.within_2y = f.last_dt >= x.two_years_ago();
    w.within_5y = f.last_dt >= x.five_years_ago();

    for (const SurgeryEvent& event : f.surgery_events) {
        if (event.dt >= x.three_months_ago())
            w.surgery_3m.push_back(&event);
        if (event.dt >= x.one_year_ago())
            w.surgery_1y.push_back(&event);
        if (event.dt >= x.two_years_ago())
            w.surgery_2y.push_back(&event);
        if (event.dt >= x.five_years_ago())
            w.surgery_5y.push_back(&event);
    }
    for (const ExamEvent& event : f.exam_events) {
        if (event.dt >= x.three_months_ago())
            w.exam_3m.push_back(&event);
        if (event.dt >= x.one_year_ago())
            w.exam_1y.push_back(&event);
    }
    for (const InpatientEvent& event : f.inpatient_events) {
        if (event.end_dt >= x.three_months_ago())
            w.inpatient_3m.push_back(&event);
        if (event.end_dt >= x.two_years_ago())
            w.inpatient_2y.push_back(&event);
        if (event.end_dt >= x.five_years_ago())
            w.inpatient_5y.push_back(&event);
    }

    for (std::size_t i = 0; i < f.recs_sorted.size(); ++i) {
        const DateTime& dt = f.starts[i];
        if (dt < x.five_years_ago())
            continue;
        const long long days_count = visit_days_of(x.basic.cell(*f.recs_sorted[i], col.days));
        w.visit_days_5y += days_count;
        if (dt >= x.two_years_ago())
            w.visit_days_2y += days_count;
        if (dt >= x.three_months_ago())
            w.visit_days_3m += days_count;
    }

    // Medication days: the largest supply of each (date, pharmacy) of the disease's pharmacy
    // rows within five years; the pairs are the pharmacy days with their institutions.
    for (const DiseaseDay& day : days.rx) {
        if (*day.dt < x.five_years_ago())
            continue;
        for (const std::string& pharmacy : *day.hospitals) {
            long long max_days = 0;
            for (std::size_t med : day.meds) {
                if (x.all_meds[med].hospital.find(pharmacy) == std::string::npos)
                    continue;
                x.judge(med);
                max_days = std::max(max_days, x.all_meds[med].days);
            }
            w.med_days_5y += max_days;
        }
    }
    if (w.med_days_5y <= 0) {
        for (DiseaseDay& day : days.visits) {
            if (!day.dt || *day.dt < x.five_years_ago())
                continue;
            long long max_days = 0;
            for (std::size_t med : fallback_meds(x, days, day)) {
                x.judge(med);
                max_days = std::max(max_days, x.all_meds[med].days);
            }
            w.med_days_5y += max_days;
        }
    }
    return w;
}

template <typename Event, typename Text>
std::string first_member(const std::vector<const Event*>& events, Text Event::*member) {
    return events.empty() ? std::string() : std::string(events.front()->*member);
}

// The published form of a window's events, taken from the published form of all of them:
// each event's form depends on that event alone.
Json surgery_list(const std::vector<SurgeryEvent>& all, const Json& public_events,
                  const std::vector<const SurgeryEvent*>& events) {
    Json out = common::json_array_with_capacity(events.size());
    Json::array_t& list = out.get_ref<Json::array_t&>();
    for (const SurgeryEvent* event : events)
        list.push_back(public_events[static_cast<std::size_t>(event - all.data())]);
    return out;
}

std::string first_surgery_member(const std::vector<const SurgeryEvent*>& events, const char* key) {
    return events.empty() ? std::string() : text_of(events.front()->event, key);
}

long long evidence_count_of(const Json& event) {
    const auto it = event.find("evidence_count");
    if (it == event.end() || it->is_null())
        return 0;
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    const std::string text = common::json_text(*it);
    if (text.empty())
        return 0;
    return whole_number(text);
}

Json evidence_details_of(const Json& event) {
    const auto it = event.find("evidence_details");
    if (it == event.end() || !it->is_array())
        return Json::array();
    return *it;
}

Json build_disease_record(const Extraction& x, const VisitFacts& f, const WindowFacts& w,
                          const DetailRowsByDate& detail_by_date, LineVerdicts& lines) {
    const BasicColumns& col = x.basic_columns;
    const std::string& code = f.code;
    const std::string neoplasm_type = classify_neoplasm_type(code, f.disease_name);
    const bool dental = f.has_surgery && needs_dental_surgery_disclosure_check(f.disease_name, f.surgery_detail);

    const bool critical = is_critical(code, f.disease_name, neoplasm_type);
    const bool chronic = is_chronic(code);
    std::string category;
    if (critical)
        category = "critical";
    else if (neoplasm_type == "in_situ" && w.within_5y)
        category = "significant";
    else if (chronic)
        category = "chronic";
    else if (f.has_surgery || f.has_inpatient)
        category = "significant";
    else
        category = "single";

    Json spans = group_into_spans(x.basic, f.recs_sorted, detail_by_date, &lines, f.evidence, f.starts);
    Json public_events = common::json_array_with_capacity(f.surgery_events.size());
    for (const SurgeryEvent& event : f.surgery_events)
        public_events.push_back(_public_surgery_event(event.event));
    // Spans and published events hold their texts as strings.
    const auto text = [](const Json& object, const char* key) -> const std::string& {
        return object.at(key).get_ref<const std::string&>();
    };
    // Each event's date and institution, looked up once for all the spans.
    std::vector<std::pair<const std::string*, const std::string*>> event_keys;
    event_keys.reserve(public_events.size());
    for (const Json& event : public_events)
        event_keys.emplace_back(&text(event, "date"), &text(event, "hospital"));
    // Without events no span takes any: their texts need not be read.
    if (!event_keys.empty()) {
        for (Json& span : spans) {
            const std::string& start = text(span, "start");
            const std::string& end = text(span, "end").empty() ? start : text(span, "end");
            const std::string& hospital = text(span, "hospital");
            Json span_events = Json::array();
            for (std::size_t i = 0; i < event_keys.size(); ++i) {
                const std::string& date = *event_keys[i].first;
                if (start <= date && date <= end && *event_keys[i].second == hospital)
                    span_events.push_back(public_events[i]);
            }
            if (span_events.empty())
                continue;
            const Json& first = span_events.front();
            const long long evidence_count = evidence_count_of(first);
            Json evidence_details = evidence_details_of(first);
            std::string first_detail = text(first, "detail");
            // A span has no surgery members of these names yet; its own "surgery_detail" is replaced.
            common::append_member(span, "surgery_events", std::move(span_events));
            common::append_member(span, "surgery_evidence_count", evidence_count);
            common::append_member(span, "surgery_evidence_details", std::move(evidence_details));
            if (!first_detail.empty())
                span["surgery_detail"] = std::move(first_detail);
        }
    }

    // The distinct institutions and departments in text order. The table keeps one stored text
    // per distinct cell text, so the cells of a disease's rows are mostly the same few.
    std::vector<std::string_view> hospital_texts;
    std::vector<std::string_view> department_texts;
    const auto add_text = [](std::vector<std::string_view>& texts, const std::string& cell) {
        if (std::none_of(texts.begin(), texts.end(), [&](std::string_view seen) { return seen.data() == cell.data(); }))
            texts.push_back(cell);
    };
    for (const RecordRow* row : f.recs_sorted) {
        add_text(hospital_texts, x.basic.cell(*row, col.hospital));
        const std::string& dept = x.basic.cell(*row, col.dept);
        if (!dept.empty())
            add_text(department_texts, dept);
    }
    const auto sorted_texts = [](std::vector<std::string_view>& texts) {
        std::sort(texts.begin(), texts.end());
        texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
        Json out = common::json_array_with_capacity(texts.size());
        Json::array_t& list = out.get_ref<Json::array_t&>();
        for (std::string_view text : texts)
            list.emplace_back(std::string(text));
        return out;
    };

    Json inpatient_events = common::json_array_with_capacity(f.inpatient_events.size());
    for (const InpatientEvent& event : f.inpatient_events) {
        Json& entry = inpatient_events.emplace_back(common::json_object_with_capacity(3));
        common::append_member(entry, "date", event.date);
        common::append_member(entry, "hospital", event.hospital);
        common::append_member(entry, "days", event.days);
    }

    const Json* first_event = f.surgery_events.empty() ? nullptr : &f.surgery_events.front().event;
    Json events_3m = surgery_list(f.surgery_events, public_events, w.surgery_3m);
    Json events_1y = surgery_list(f.surgery_events, public_events, w.surgery_1y);
    Json events_2y = surgery_list(f.surgery_events, public_events, w.surgery_2y);
    Json events_5y = surgery_list(f.surgery_events, public_events, w.surgery_5y);

    // Growing an ordered object copies every member already in it; the record has about 70.
    Json r = common::json_object_with_capacity(80);
    // The keys are distinct, so each member is appended without looking for an earlier one.
    const auto put = [&r](const char* key, auto&& value) {
        common::append_member(r, key, std::forward<decltype(value)>(value));
    };
    put("code", code);
    put("name", f.disease_name);
    put("category", category);
    put("neoplasm_type", neoplasm_type);
    put("neoplasm_type_label", neoplasm_type_label(neoplasm_type));
    put("count", f.count);
    put("first_date", f.first_date);
    put("last_date", f.last_date);
    put("days_since_last", f.days_since_last);
    put("within_3months", w.within_3m);
    put("within_1year", w.within_1y);
    put("within_2years", w.within_2y);
    put("within_5years", w.within_5y);
    put("inpatient", f.has_inpatient);
    put("inpatient_days", f.inpatient_days);
    put("inpatient_events", std::move(inpatient_events));
    put("visit_days_3m", w.visit_days_3m);
    put("visit_days_2y", w.visit_days_2y);
    put("visit_days_5y", w.visit_days_5y);
    put("med_days_5y", w.med_days_5y);
    put("surgery", f.has_surgery);
    put("surgery_detail", f.surgery_detail);
    put("surgery_events", std::move(public_events));
    put("surgery_evidence_count", first_event ? evidence_count_of(*first_event) : 0LL);
    put("surgery_evidence_details", first_event ? evidence_details_of(*first_event) : Json::array());
    put("surgery_3m", !w.surgery_3m.empty());
    put("surgery_detail_3m", first_surgery_member(w.surgery_3m, "detail"));
    put("surgery_events_3m", std::move(events_3m));
    put("surgery_date_3m", first_surgery_member(w.surgery_3m, "date"));
    put("surgery_1y", !w.surgery_1y.empty());
    put("surgery_detail_1y", first_surgery_member(w.surgery_1y, "detail"));
    put("surgery_events_1y", std::move(events_1y));
    put("surgery_date_1y", first_surgery_member(w.surgery_1y, "date"));
    put("surgery_2y", !w.surgery_2y.empty());
    put("surgery_detail_2y", first_surgery_member(w.surgery_2y, "detail"));
    put("surgery_events_2y", std::move(events_2y));
    put("surgery_date_2y", first_surgery_member(w.surgery_2y, "date"));
    put("surgery_5y", !w.surgery_5y.empty());
    put("surgery_detail_5y", first_surgery_member(w.surgery_5y, "detail"));
    put("surgery_events_5y", std::move(events_5y));
    put("surgery_date_5y", first_surgery_member(w.surgery_5y, "date"));
    put("exam", f.has_exam);
    put("exam_detail", f.exam_detail);
    put("exam_3m", !w.exam_3m.empty());
    put("exam_detail_3m", first_member(w.exam_3m, &ExamEvent::detail));
    put("exam_date_3m", first_member(w.exam_3m, &ExamEvent::date));
    put("exam_1y", !w.exam_1y.empty());
    put("exam_detail_1y", first_member(w.exam_1y, &ExamEvent::detail));
    put("exam_date_1y", first_member(w.exam_1y, &ExamEvent::date));
    put("exam_source_type", classify_exam_source_type(f.has_exam));
    put("inpatient_3m", !w.inpatient_3m.empty());
    put("inpatient_date_3m", first_member(w.inpatient_3m, &InpatientEvent::date));
    put("inpatient_2y", !w.inpatient_2y.empty());
    put("inpatient_date_2y", first_member(w.inpatient_2y, &InpatientEvent::date));
    put("inpatient_5y", !w.inpatient_5y.empty());
    put("inpatient_date_5y", first_member(w.inpatient_5y, &InpatientEvent::date));
    put("medication", w.has_medication);
    put("cured", f.cured);
    put("recurrence", f.is_recurrence);
    put("recurrence_count", f.recurrence_count);
    put("is_chronic", chronic);
    put("is_critical", critical);
    put("dental_surgery_needs_review", dental);
    put("disclosure_flags", Json::value_t::array);  // set once medication and promotion are known
    put("is_auto", f.has_auto);
    put("hospitals", sorted_texts(hospital_texts));
    put("departments", sorted_texts(department_texts));
    put("spans", std::move(spans));
    return r;
}

// Medications tied to the disease by date, its final medication flag, and its place in the list.
// Inlined whole: it runs for every disease, over each of its days.
OVRA_FLATTEN void anchor_by_date(Extraction& x, DiseaseDays& days, bool has_medication, Json& record) {
    // The dates of both lists in ascending order, each once.
    MedIndexList& disease_meds_raw = x.disease_meds_scratch;
    disease_meds_raw.clear();
    auto visit = days.visits.begin();
    auto rx = days.rx.begin();
    while (visit != days.visits.end() || rx != days.rx.end()) {
        const bool from_visit = visit != days.visits.end() && (rx == days.rx.end() || !(*rx->date < *visit->date));
        const bool from_rx = rx != days.rx.end() && (visit == days.visits.end() || !(*visit->date < *rx->date));
        DiseaseDay* visit_day = from_visit ? &*visit++ : nullptr;
        if (from_rx) {
            const DiseaseDay& rx_day = *rx++;
            const std::size_t before = disease_meds_raw.size();
            for (std::size_t med : rx_day.meds) {
                if (x.med_matches_any(med, *rx_day.hospitals))
                    disease_meds_raw.push_back(med);
            }
            if (disease_meds_raw.size() > before || !visit_day)
                continue;
        }
        const std::span<const std::size_t> matched = fallback_meds(x, days, *visit_day);
        disease_meds_raw.insert(disease_meds_raw.end(), matched.begin(), matched.end());
    }
    x.judge_all(disease_meds_raw);
    // The record has no such member yet.
    if (disease_meds_raw.empty())
        common::append_member(record, "matched_medications", Json::value_t::array);
    else
        common::append_member(record, "matched_medications", x.med_aggregator->aggregate_json(disease_meds_raw));

    // A recent visit with medication from its own institution counts as medication; the dates
    // are examined in ascending order.
    if (!has_medication) {
        for (DiseaseDay& day : days.visits) {
            if (!day.dt || *day.dt < x.three_months_ago() || day.meds.empty())
                continue;
            const std::span<const std::size_t> anchored = fallback_meds(x, days, day);
            if (!anchored.empty()) {
                x.judge_all(anchored);
                has_medication = true;
                break;
            }
        }
    }
    record["medication"] = has_medication;
}

// --- stage 7: drug-evidence promotion

// A span's start, end and institution as text_of gives them, read in one pass over its
// members and in place where they are strings.
struct SpanTexts {
    std::string_view start;
    std::string_view end;
    std::string_view hospital;
};

SpanTexts span_texts(const Json& span, std::array<std::string, 3>& scratch) {
    SpanTexts texts;
    if (!span.is_object())
        return texts;
    const auto read = [](const Json& value, std::string& kept) -> std::string_view {
        if (value.is_string())
            return value.get_ref<const std::string&>();
        kept = common::text_form(value);
        return kept;
    };
    int found = 0;
    for (const auto& [key, value] : span.get_ref<const Json::object_t&>()) {
        const std::string_view name = key;
        if (name == "start")
            texts.start = read(value, scratch[0]);
        else if (name == "end")
            texts.end = read(value, scratch[1]);
        else if (name == "hospital")
            texts.hospital = read(value, scratch[2]);
        else
            continue;
        if (++found == 3)
            break;
    }
    return texts;
}

// The place in med_day_numbers of the first medication on `day` or later.
std::size_t first_med_from(const Extraction& x, int day) {
    if (x.med_day_starts.empty()) {
        return static_cast<std::size_t>(std::lower_bound(x.med_day_numbers.begin(), x.med_day_numbers.end(), day,
                                                         [](const auto& entry, int d) { return entry.first < d; }) -
                                        x.med_day_numbers.begin());
    }
    if (day <= x.med_first_day)
        return 0;
    const auto slot = static_cast<std::size_t>(static_cast<long long>(day) - x.med_first_day);
    return slot < x.med_day_starts.size() ? x.med_day_starts[slot] : x.med_day_numbers.size();
}

// Whether the medication's institution text names the span's institution or one of the
// disease's institutions of the medication's day (_med_hospital_matches_any of both).
bool names_anchor(std::string_view med_hospital, std::string_view span_hospital, const NameSet& day_hospitals) {
    if (med_hospital.empty())
        return false;
    if (!span_hospital.empty() && _hospital_matches(span_hospital, med_hospital))
        return true;
    return std::any_of(day_hospitals.begin(), day_hospitals.end(),
                       [&](const std::string& name) { return !name.empty() && _hospital_matches(name, med_hospital); });
}

// Inlined whole: it runs for every disease, over the medications of its spans.
OVRA_FLATTEN MedIndexList _disease_anchored_meds(Extraction& x, const Json& disease, const DiseaseDays& days) {
    MedIndexList anchored;
    // By a view of the key: a key given as a C string is measured again at every member compared.
    const auto spans_it = disease.find(std::string_view("spans"));
    if (spans_it == disease.end() || !spans_it->is_array() || spans_it->empty())
        return anchored;
    // A medication is taken for this disease when its mark is this disease's: no marks to clear.
    if (x.anchor_marks.size() != x.all_meds.size())
        x.anchor_marks.assign(x.all_meds.size(), 0);
    const std::uint32_t mark = ++x.anchor_mark;
    std::array<std::string, 3> scratch;
    // Spans start on the disease's visit days, in text order as its days are kept: a start's
    // day, read already, is mostly a step or two on from the last one.
    auto next_visit = days.visits.begin();
    for (const Json& span : *spans_it) {
        const auto [start_text, end_member, hospital] = span_texts(span, scratch);
        while (next_visit != days.visits.end() && *next_visit->date < start_text)
            ++next_visit;
        const bool visit_day = next_visit != days.visits.end() && *next_visit->date == start_text;
        const std::optional<DateTime> start = visit_day ? next_visit->dt : _safe_parse_date(start_text);
        if (!start)
            continue;
        const int first_day = visit_day ? next_visit->day : day_number(*start);
        const std::string_view end_text = end_member.empty() ? start_text : end_member;
        const bool one_day = end_text == start_text;
        const std::optional<DateTime> parsed_end = one_day ? start : _safe_parse_date(end_text);
        const DateTime end = parsed_end ? *parsed_end : *start;
        // The medications dated within the span, from the date-ordered index; the lines of one
        // date share the disease's institutions of that date, found by the date's text.
        // A canonical date text names its day alone, so lines of one day share the answer.
        const NameSet* day_hospitals = &kNoNames;
        int hospitals_day = std::numeric_limits<int>::min();
        HospitalAnswers answers;
        const int last_day = one_day ? first_day : day_number(end);
        const auto first = x.med_day_numbers.begin() + static_cast<std::ptrdiff_t>(first_med_from(x, first_day));
        for (auto it = first; it != x.med_day_numbers.end() && it->first <= last_day; ++it) {
            const std::size_t med = it->second;
            if (x.anchor_marks[med] == mark)
                continue;
            const std::string& date = x.all_meds[med].date;
            const bool canonical = has_date_shape(date);
            if (!canonical || it->first != hospitals_day) {
                const auto day =
                    days.canonical_visits
                        ? std::lower_bound(days.visits.begin(), days.visits.end(), it->first,
                                           [](const DiseaseDay& d, int n) { return d.day < n; })
                        : std::lower_bound(days.visits.begin(), days.visits.end(), date,
                                           [](const DiseaseDay& d, const std::string& t) { return *d.date < t; });
                day_hospitals = day != days.visits.end() && *day->date == date ? day->hospitals : &kNoNames;
                hospitals_day = canonical ? it->first : std::numeric_limits<int>::min();
                answers.clear();
            }
            const std::string& med_hospital = x.all_meds[med].hospital;
            if (answers.get(med_hospital, [&] { return names_anchor(med_hospital, hospital, *day_hospitals); })) {
                x.anchor_marks[med] = mark;
                anchored.push_back(med);
            }
        }
    }
    std::sort(anchored.begin(), anchored.end());
    return anchored;
}

const DiseaseGroup* group_of(std::string_view code) {
    for (const DiseaseGroup& group : DISEASE_GROUPS) {
        if (std::find(group.codes.begin(), group.codes.end(), code) != group.codes.end())
            return &group;
    }
    return nullptr;
}

std::vector<std::string> drugs_in(const DiseaseGroup& group, const std::string& text) {
    std::vector<std::string> found;
    for (std::string_view drug : group.drugs) {
        if (text.find(drug) != std::string::npos)
            found.emplace_back(drug);
    }
    return found;
}

bool holds_any(std::string_view text, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& word) { return text.find(word) != std::string_view::npos; });
}

// Which anaesthetics (the low bits, in table order) and contrast agents (from bit 8) a
// medication text holds.
std::uint16_t drug_hits(std::string_view text) {
    static_assert(SURGERY_EVIDENCE_DRUGS.size() <= 8 && EXAM_EVIDENCE_DRUGS.size() <= 8);
    std::uint16_t hits = 0;
    for (std::size_t i = 0; i < SURGERY_EVIDENCE_DRUGS.size(); ++i) {
        if (text.find(SURGERY_EVIDENCE_DRUGS[i]) != std::string_view::npos)
            hits |= static_cast<std::uint16_t>(1u << i);
    }
    for (std::size_t i = 0; i < EXAM_EVIDENCE_DRUGS.size(); ++i) {
        if (text.find(EXAM_EVIDENCE_DRUGS[i]) != std::string_view::npos)
            hits |= static_cast<std::uint16_t>(1u << (8 + i));
    }
    return hits;
}

// Medications by day number, and what their texts hold; the texts repeat a few drugs and
// share their stored text, so each is searched once.
void prepare_promotion(Extraction& x) {
    x.med_day_numbers.reserve(x.meds_by_day.size());
    // The medications of one day follow each other: the day's number is worked out once for them.
    const DateTime* last_day = nullptr;
    int last_number = 0;
    for (const auto& [day, med] : x.meds_by_day) {
        if (!last_day || day != *last_day) {
            last_number = day_number(day);
            last_day = &day;
        }
        x.med_day_numbers.emplace_back(last_number, med);
    }
    if (!x.med_day_numbers.empty()) {
        const std::vector<std::pair<int, std::size_t>>& numbers = x.med_day_numbers;
        const long long first = numbers.front().first;
        const long long days = numbers.back().first - first + 1;
        if (days <= 4 * static_cast<long long>(numbers.size()) + 4096) {
            x.med_first_day = static_cast<int>(first);
            x.med_day_starts.resize(static_cast<std::size_t>(days));
            std::size_t at = 0;
            for (long long slot = 0; slot < days; ++slot) {
                while (at < numbers.size() && numbers[at].first < first + slot)
                    ++at;
                x.med_day_starts[static_cast<std::size_t>(slot)] = at;
            }
        }
    }
    CellAnswers<std::uint16_t> by_text;
    x.med_drug_hits.resize(x.med_texts.size());
    for (std::size_t i = 0; i < x.med_texts.size(); ++i)
        x.med_drug_hits[i] = by_text.get(x.med_texts[i].data(), [&] { return drug_hits(x.med_texts[i]); });
}

void promote(Extraction& x, Json& d, const DiseaseDays& days) {
    const std::string code = d.at("code").get<std::string>();
    MedIndexList& anchored = x.anchored_meds_by_code[code];
    anchored = _disease_anchored_meds(x, d, days);
    // The distinct texts in text order, joined. Equal records share their stored text, so
    // the few stored ones are sorted rather than every record's.
    std::vector<std::string_view> texts;
    for (std::size_t med : anchored) {
        const std::string_view text = x.med_texts[med];
        if (std::none_of(texts.begin(), texts.end(), [&](std::string_view seen) { return seen.data() == text.data(); }))
            texts.push_back(text);
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::string& med_text = x.anchored_text_by_code[code];
    med_text.clear();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            med_text += ' ';
        med_text += texts[i];
    }

    Json user_excluded_spans = Json::array();
    if (!x.user_excluded_surgery_anchors.empty()) {
        if (const auto spans = d.find(std::string_view("spans")); spans != d.end()) {
            for (const Json& span : *spans) {
                if (_span_has_user_excluded_surgery(span, x.user_excluded_surgery_anchors))
                    user_excluded_spans.push_back(span);
            }
        }
    }

    if (const DiseaseGroup* group = group_of(code)) {
        const std::vector<std::string> matching = drugs_in(*group, med_text);
        if (matching.size() >= 2) {
            d["drug_evidence"] = matching;
            d["disease_group"] = std::string(group->label);
            for (std::size_t med : anchored) {
                if (holds_any(x.med_texts[med], matching))
                    x.judge(med);
            }
            if (group->key == "cardiac" && !d.at("is_critical").get<bool>() &&
                holds_any(med_text, {"nitroglycerin", "clopidogrel", "trimetazidine"})) {
                d["category"] = "critical";
                d["is_critical"] = true;
            }
        } else {
            d["disease_group"] = std::string(group->label);
        }
    }

    // Which evidence drugs any anchored medication holds: the others need no search.
    std::uint16_t held = 0;
    for (std::size_t med : anchored)
        held |= x.med_drug_hits[med];

    if ((held & 0xFFu) && !d.at("surgery").get<bool>()) {
        bool promoted = false;
        for (std::size_t k = 0; k < SURGERY_EVIDENCE_DRUGS.size(); ++k) {
            if (!(held & (1u << k)))
                continue;
            const std::string_view drug = SURGERY_EVIDENCE_DRUGS[k];
            for (std::size_t med : anchored) {
                if (!(x.med_drug_hits[med] & (1u << k)))
                    continue;
                const MedicationRecord& m = x.all_meds[med];
                if (_med_in_user_excluded_span(m.date, m.hospital, user_excluded_spans))
                    continue;
                const std::string detail = "마취제(" + std::string(drug) + ") 처방으로 수술 추정";
                d["surgery"] = true;
                d["surgery_detail"] = detail;
                x.judge(med);
                if (const std::optional<DateTime> med_dt = _safe_parse_date(m.date)) {
                    const std::array<std::pair<const DateTime*, const char*>, 4> windows = {{
                        {&x.one_year_ago(), "1y"},
                        {&x.three_months_ago(), "3m"},
                        {&x.two_years_ago(), "2y"},
                        {&x.five_years_ago(), "5y"},
                    }};
                    for (const auto& [cutoff, suffix] : windows) {
                        if (*med_dt < *cutoff)
                            continue;
                        const std::string s(suffix);
                        d["surgery_" + s] = true;
                        d["surgery_detail_" + s] = detail;
                        d["surgery_date_" + s] = m.date;
                    }
                }
                promoted = true;
                break;
            }
            if (promoted)
                break;
        }
    }

    for (std::size_t k = 0; k < EXAM_EVIDENCE_DRUGS.size(); ++k) {
        if (!(held & (1u << (8 + k))))
            continue;
        const std::string_view drug = EXAM_EVIDENCE_DRUGS[k];
        for (std::size_t med : anchored) {
            if (!(x.med_drug_hits[med] & (1u << (8 + k))))
                continue;
            const MedicationRecord& m = x.all_meds[med];
            const std::optional<DateTime> med_dt = _safe_parse_date(m.date);
            if (!med_dt || *med_dt < x.one_year_ago())
                continue;
            const std::string detail = "조영제(" + std::string(drug) + ") 처방으로 추가검사 추정";
            if (!d.contains("exam_evidence"))
                d["exam_evidence"] = Json::array();
            d["exam_evidence"].push_back(std::string(drug));
            d["exam_1y"] = true;
            x.judge(med);
            d["exam_source_type"] = classify_exam_source_type(true, true);
            if (*med_dt >= x.three_months_ago()) {
                d["exam_3m"] = true;
                if (text_of(d, "exam_detail_3m").empty()) {
                    d["exam_detail_3m"] = detail;
                    d["exam_date_3m"] = m.date;
                }
            }
            if (text_of(d, "exam_detail_1y").empty()) {
                d["exam_detail_1y"] = detail;
                d["exam_date_1y"] = m.date;
            }
            break;
        }
    }
}

// --- stage 8: disease groups, order, exclusions and review hand-off

void build_disease_groups(Extraction& x) {
    for (const DiseaseGroup& group : DISEASE_GROUPS) {
        std::vector<std::string> member_codes;
        for (const Json& d : x.diseases) {
            std::string code = text_of(d, "code");
            if (std::find(group.codes.begin(), group.codes.end(), code) != group.codes.end())
                member_codes.push_back(std::move(code));
        }
        if (member_codes.size() < 2)
            continue;
        std::vector<std::string> texts;
        for (const std::string& code : member_codes)
            texts.push_back(lookup(x.anchored_text_by_code, code, kNoText));
        const std::vector<std::string> matching = drugs_in(group, common::join(texts, " "));
        if (!matching.empty()) {
            for (const std::string& code : member_codes) {
                for (std::size_t med : lookup(x.anchored_meds_by_code, code, kNoMeds)) {
                    if (holds_any(x.med_texts[med], matching))
                        x.judge(med);
                }
            }
        }
        x.disease_groups.push_back(Json{{"group_key", std::string(group.key)},
                                        {"label", std::string(group.label)},
                                        {"codes", member_codes},
                                        {"drug_evidence", matching}});
    }
}

// Stable, by (category rank, last date); the keys are read once, not per comparison.
void sort_diseases(Json& diseases) {
    Json::array_t& list = diseases.get_ref<Json::array_t&>();
    std::vector<std::pair<int, std::string>> keys;
    keys.reserve(list.size());
    for (const Json& d : list)
        keys.emplace_back(category_rank(text_of(d, "category")), text_of(d, "last_date"));
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    Json::array_t sorted;
    sorted.reserve(list.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

// --- stage 9: medication-inferred disease records

Json inferred_disease_record(const InferredConditionItem& c) {
    std::vector<const InferredMedEntry*> recent;
    for (const InferredMedEntry& entry : c.meds_within_3m)
        recent.push_back(&entry);
    std::stable_sort(recent.begin(), recent.end(),
                     [](const InferredMedEntry* a, const InferredMedEntry* b) { return a->date > b->date; });
    std::vector<std::string> hospitals;
    std::set<std::string> seen;
    for (const InferredMedEntry* entry : recent) {
        std::string hospital = common::strip(entry->hospital);
        if (hospital.empty() || !seen.insert(hospital).second)
            continue;
        hospitals.push_back(std::move(hospital));
    }
    std::string first_date;
    long long total_days = 0;
    if (c.meds_within_3m.empty()) {
        first_date = c.first_date;
    } else {
        bool any = false;
        for (const InferredMedEntry& entry : c.meds_within_3m) {
            if (!entry.date.empty() && (!any || entry.date < first_date)) {
                first_date = entry.date;
                any = true;
            }
            total_days = std::max(total_days, entry.days);
        }
    }
    const std::string last_date = !c.last_date_3m.empty() ? c.last_date_3m : c.last_date;

    Json r = common::json_object_with_capacity(80);  // about 70 members once promoted, as in build_disease_record
    common::append_member(r, "code", "");
    common::append_member(r, "name", c.condition);
    common::append_member(r, "category", "single");
    common::append_member(r, "neoplasm_type", "");
    common::append_member(r, "neoplasm_type_label", "");
    common::append_member(r, "count", 0);
    common::append_member(r, "first_date", std::move(first_date));
    common::append_member(r, "last_date", last_date);
    common::append_member(r, "days_since_last", 0);
    common::append_member(r, "within_3months", true);
    common::append_member(r, "within_1year", true);
    common::append_member(r, "within_2years", true);
    common::append_member(r, "within_5years", true);
    common::append_member(r, "inpatient", false);
    common::append_member(r, "inpatient_days", 0);
    common::append_member(r, "inpatient_events", Json::value_t::array);
    common::append_member(r, "visit_days_3m", 0);
    common::append_member(r, "visit_days_2y", 0);
    common::append_member(r, "visit_days_5y", 0);
    common::append_member(r, "med_days_5y", 0);
    common::append_member(r, "surgery", false);
    common::append_member(r, "surgery_detail", "");
    common::append_member(r, "surgery_events", Json::value_t::array);
    common::append_member(r, "surgery_evidence_count", 0);
    common::append_member(r, "surgery_evidence_details", Json::value_t::array);
    static constexpr std::array<std::array<std::string_view, 4>, 4> kSurgeryWindows = {{
        {"surgery_3m", "surgery_detail_3m", "surgery_events_3m", "surgery_date_3m"},
        {"surgery_1y", "surgery_detail_1y", "surgery_events_1y", "surgery_date_1y"},
        {"surgery_2y", "surgery_detail_2y", "surgery_events_2y", "surgery_date_2y"},
        {"surgery_5y", "surgery_detail_5y", "surgery_events_5y", "surgery_date_5y"},
    }};
    for (const auto& [flag, detail, events, date] : kSurgeryWindows) {
        common::append_member(r, flag, false);
        common::append_member(r, detail, "");
        common::append_member(r, events, Json::value_t::array);
        common::append_member(r, date, "");
    }
    common::append_member(r, "exam", false);
    common::append_member(r, "exam_detail", "");
    common::append_member(r, "exam_3m", false);
    common::append_member(r, "exam_detail_3m", "");
    common::append_member(r, "exam_date_3m", "");
    common::append_member(r, "exam_1y", false);
    common::append_member(r, "exam_detail_1y", "");
    common::append_member(r, "exam_date_1y", "");
    common::append_member(r, "exam_source_type", "no_exam_signal");
    common::append_member(r, "inpatient_3m", false);
    common::append_member(r, "inpatient_date_3m", "");
    common::append_member(r, "inpatient_2y", false);
    common::append_member(r, "inpatient_date_2y", "");
    common::append_member(r, "inpatient_5y", false);
    common::append_member(r, "inpatient_date_5y", "");
    common::append_member(r, "medication", true);
    common::append_member(r, "cured", false);
    common::append_member(r, "recurrence", false);
    common::append_member(r, "recurrence_count", 0);
    common::append_member(r, "is_chronic", false);
    common::append_member(r, "is_critical", false);
    common::append_member(r, "dental_surgery_needs_review", false);
    common::append_member(r, "is_auto", false);
    Json hospital_list = common::json_array_with_capacity(hospitals.size());
    for (std::string& hospital : hospitals)
        hospital_list.push_back(std::move(hospital));
    common::append_member(r, "hospitals", std::move(hospital_list));
    common::append_member(r, "departments", Json::value_t::array);
    common::append_member(r, "spans", Json::value_t::array);
    common::append_member(r, "matched_medications", Json::value_t::array);
    common::append_member(r, "disclosure_flags", Json::value_t::array).push_back("최근3개월_투약");
    common::append_member(r, "is_inferred_medication", true);
    common::append_member(r, "match_status", c.match_status);
    common::append_member(r, "period_status", c.period_status);
    common::append_member(r, "classification", c.classification);
    common::append_member(r, "inferred_drugs", c.drugs);
    common::append_member(r, "inferred_total_days", total_days);
    return r;
}

bool takes_inferred_records(std::string_view criteria_id) {
    return std::find(INFERRED_MEDICATION_CRITERIA_IDS.begin(), INFERRED_MEDICATION_CRITERIA_IDS.end(), criteria_id) !=
           INFERRED_MEDICATION_CRITERIA_IDS.end();
}

// --- stage 10: the result

// The summary with an empty "disclosure_required", and the positions in `diseases` of the
// records that list shares.
std::pair<Json, std::vector<std::size_t>> summary_of(const Json& diseases, std::size_t review_count) {
    long long critical = 0, chronic = 0, significant = 0, surgery = 0, inpatient = 0;
    std::vector<std::size_t> flagged;
    std::size_t position = 0;
    for (const Json& d : diseases) {
        if (!truthy_member(d, "is_inferred_medication")) {
            const auto category = d.find(std::string_view("category"));
            const std::string& rank = category != d.end() && category->is_string()
                                          ? category->get_ref<const std::string&>()
                                          : text_of(d, "category");
            critical += rank == "critical";
            chronic += rank == "chronic";
            significant += rank == "significant";
            surgery += truthy_member(d, "surgery");
            inpatient += truthy_member(d, "inpatient");
        }
        if (truthy_member(d, "disclosure_flags"))
            flagged.push_back(position);
        ++position;
    }
    Json summary = common::json_object_with_capacity(7);
    common::append_member(summary, "critical_count", critical);
    common::append_member(summary, "chronic_count", chronic);
    common::append_member(summary, "significant_count", significant);
    common::append_member(summary, "surgery_count", surgery);
    common::append_member(summary, "inpatient_count", inpatient);
    common::append_member(summary, "review_candidate_count", review_count);
    common::append_member(summary, "disclosure_required", Json::array());
    return {std::move(summary), std::move(flagged)};
}

// The conditions not within three months by match status: unmatched (with those of unknown
// institution), pharmacy only and ambiguous, as positions in the conditions' order.
struct MedicationLists {
    std::vector<std::size_t> unmatched;
    std::vector<std::size_t> pharmacy_only;
    std::vector<std::size_t> ambiguous;
};

MedicationLists medication_lists(const std::vector<InferredConditionItem>& items) {
    MedicationLists lists;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const InferredConditionItem& c = items[i];
        if (c.within_3months)
            continue;
        // Compared as views: a C string would be measured again at every comparison.
        const std::string_view status = c.match_status;
        if (status == "unmatched" || status == "institution_unknown")
            lists.unmatched.push_back(i);
        else if (status == "pharmacy_only")
            lists.pharmacy_only.push_back(i);
        else if (status == "ambiguous")
            lists.ambiguous.push_back(i);
    }
    return lists;
}

Stage1Result run_extraction(std::string_view label, std::string_view name, const fs::path& basic_file,
                            const fs::path& detail_file, const std::optional<fs::path>& rx_file,
                            const DateTime* explicit_dt, const Json& reference_date, const Json& criteria) {
    // Hundreds of thousands of small blocks, the result's and those of the work, come from the
    // thread's pool, whose memory the previous extraction gave back.
    const common::ArenaScope arena;
    // One settings snapshot serves the whole extraction: its first lookup checks the change
    // stamp, every later visit reuses it, and all visits are judged by the same settings.
    const SettingsVisit settings_once;
    Extraction x;
    load_and_index(x, basic_file, detail_file, rx_file, explicit_dt, reference_date, criteria);

    const DetailRowsByDate detail_by_date(x.detail);
    LineVerdicts detail_verdicts(x.detail);
    ExamLines detail_exams(x.detail);
    x.disease_days.reserve(x.groups.size());
    for (const auto& [code, rows] : x.groups) {
        const VisitFacts facts = visit_facts(x, detail_by_date, detail_verdicts, detail_exams, code, rows);
        DiseaseDays& days = x.disease_days.emplace_back(disease_days(x, facts));
        const WindowFacts windows = window_facts(x, facts, days);
        Json record = build_disease_record(x, facts, windows, detail_by_date, detail_verdicts);
        anchor_by_date(x, days, windows.has_medication, record);
        x.diseases.push_back(std::move(record));
    }

    // Many lines repeat the same few drugs.
    x.med_texts.reserve(x.all_meds.size());
    for (const MedicationRecord& med : x.all_meds) {
        auto [it, fresh] = x.med_text_memo.try_emplace({med.ingredient, med.drug_name});
        if (fresh)
            it->second = _med_text(med);
        x.med_texts.push_back(it->second);
    }
    x.user_excluded_surgery_anchors = collect_user_approved_surgery_exclusion_anchors(x.detail);
    prepare_promotion(x);
    // The records are still in the order of their codes' groups.
    for (std::size_t i = 0; i < x.diseases.size(); ++i)
        promote(x, x.diseases[i], x.disease_days[i]);
    for (Json& d : x.diseases)
        _apply_criteria_flags(d, x.criteria_id);

    build_disease_groups(x);
    sort_diseases(x.diseases);
    x.excluded_surgery_items = collect_excluded_surgery_items(x.detail);
    x.review_candidates = _build_review_candidates(x.diseases, x.detail, x.excluded_surgery_items, x.criteria_id);
    x.exam_shadow_metrics = _count_exam_only_required(x.diseases, x.criteria_id);

    x.inferred_conditions =
        _build_inferred_medication_conditions(x.all_meds, x.diseases, x.ref_dt, &x.judged_meds, x.record_visit_keys);
    if (takes_inferred_records(x.criteria_id)) {
        for (const InferredConditionItem& c : x.inferred_conditions) {
            if (c.within_3months)
                x.diseases.push_back(inferred_disease_record(c));
        }
    }
    sort_diseases(x.diseases);

    MedicationLists lists = medication_lists(x.inferred_conditions);
    const std::size_t shown = std::min<std::size_t>(x.medications_agg.size(), 30);
    Json medications = common::json_array_with_capacity(shown);
    for (std::size_t i = 0; i < shown; ++i)
        medications.push_back(std::move(x.medications_agg[i]).to_json());

    // The fields are distinct and in their order: each is appended as it is.
    Stage1Result out;
    Json& result = out.members;
    result = common::json_object_with_capacity(19);
    const auto put = [&result](const char* key, auto&& value) -> Json& {
        return common::append_member(result, key, std::forward<decltype(value)>(value));
    };
    put("label", label);
    put("name", name);
    put("reference_date", x.ref_str);
    put("total_records", x.basic.size());
    put("filtered_records", x.records.size());
    put("pharmacy_records", x.pharmacy_records.size());
    put("medication_source", x.med_source);
    put("medications", std::move(medications));
    put("disease_groups", std::move(x.disease_groups));
    put("excluded_surgery_items", std::move(x.excluded_surgery_items));
    const std::size_t review_count = x.review_candidates.size();
    put("review_candidates", std::move(x.review_candidates));
    put("exam_shadow_metrics", std::move(x.exam_shadow_metrics));
    const Json& diseases = put("diseases", std::move(x.diseases));
    put("inferred_medication_conditions", to_json(std::move(x.inferred_conditions)));
    put("unmatched_personal_medications", Json::array());
    put("pharmacy_only_medications", Json::array());
    put("ambiguous_medications", Json::array());
    // Room for all 19 fields was made: the reference to the diseases stays valid.
    auto [summary, flagged] = summary_of(diseases, review_count);
    put("summary", std::move(summary));
    Json load_status = common::json_object_with_capacity(3);
    common::append_member(load_status, "basic", x.basic.load_status.to_json());
    common::append_member(load_status, "detail", x.detail.load_status.to_json());
    common::append_member(load_status, "prescription", x.rx_used ? x.rx_rows.load_status.to_json() : Json(nullptr));
    put("load_status", std::move(load_status));
    out.disclosure_required = std::move(flagged);
    out.unmatched_personal_medications = std::move(lists.unmatched);
    out.pharmacy_only_medications = std::move(lists.pharmacy_only);
    out.ambiguous_medications = std::move(lists.ambiguous);
    return out;
}

// Copies of the records at `positions` of `records` into the empty list `list`.
void fill_list(Json& list, const Json& records, const std::vector<std::size_t>& positions) {
    const Json::array_t& from = records.get_ref<const Json::array_t&>();
    Json::array_t& to = list.get_ref<Json::array_t&>();
    to.reserve(positions.size());
    for (std::size_t position : positions)
        to.push_back(from.at(position));
}

}  // namespace

int category_rank(std::string_view category) {
    if (category == "critical")
        return 0;
    if (category == "chronic")
        return 1;
    if (category == "significant")
        return 2;
    if (category == "minor")
        return 3;
    return 4;
}

std::string _med_text(const MedicationRecord& med) {
    return common::lower(med.ingredient + " " + med.drug_name);
}

Json Stage1Result::to_json() const& {
    return Stage1Result(*this).to_json();
}

Json Stage1Result::to_json() && {
    const common::ArenaScope arena;  // the copies, as the records they copy
    Json result = std::move(members);
    const Json& diseases = result.at("diseases");
    const Json& conditions = result.at("inferred_medication_conditions");
    fill_list(result.at("summary").at("disclosure_required"), diseases, disclosure_required);
    fill_list(result.at("unmatched_personal_medications"), conditions, unmatched_personal_medications);
    fill_list(result.at("pharmacy_only_medications"), conditions, pharmacy_only_medications);
    fill_list(result.at("ambiguous_medications"), conditions, ambiguous_medications);
    return result;
}

Json Stage1Result::to_shared_json() && {
    Json result = std::move(members);
    result.at("summary").at("disclosure_required") = common::json_shared_list("diseases", disclosure_required);
    const std::pair<const char*, const std::vector<std::size_t>*> medication_lists[] = {
        {"unmatched_personal_medications", &unmatched_personal_medications},
        {"pharmacy_only_medications", &pharmacy_only_medications},
        {"ambiguous_medications", &ambiguous_medications}};
    for (const auto& [key, positions] : medication_lists)
        result.at(key) = common::json_shared_list("inferred_medication_conditions", *positions);
    return result;
}

Stage1Result extract_stage1(std::string_view label, std::string_view name, const fs::path& basic_file,
                            const fs::path& detail_file, const std::optional<fs::path>& rx_file,
                            const Json& reference_date, const Json& criteria) {
    return run_extraction(label, name, basic_file, detail_file, rx_file, nullptr, reference_date, criteria);
}

Stage1Result extract_stage1(std::string_view label, std::string_view name, const fs::path& basic_file,
                            const fs::path& detail_file, const std::optional<fs::path>& rx_file,
                            const DateTime& reference_date, const Json& criteria) {
    return run_extraction(label, name, basic_file, detail_file, rx_file, &reference_date, nullptr, criteria);
}

Json extract_patient_data(std::string_view label, std::string_view name, const fs::path& basic_file,
                          const fs::path& detail_file, const std::optional<fs::path>& rx_file,
                          const Json& reference_date, const Json& criteria) {
    return extract_stage1(label, name, basic_file, detail_file, rx_file, reference_date, criteria).to_json();
}

Json extract_patient_data(std::string_view label, std::string_view name, const fs::path& basic_file,
                          const fs::path& detail_file, const std::optional<fs::path>& rx_file,
                          const DateTime& reference_date, const Json& criteria) {
    return extract_stage1(label, name, basic_file, detail_file, rx_file, reference_date, criteria).to_json();
}

}  // namespace ovra::disclosure
