#include "app/disclosure/analyzer_review.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/common/flatten.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/common/thread_memo.h"
#include "app/disclosure/analyzer_dates.h"
#include "app/disclosure/analyzer_evidence.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/disclosure/analyzer_visit_rows.h"
#include "app/disclosure/criteria.h"

namespace ovra::disclosure {

namespace {

using common::member_or_null;
using common::truthy_text;

constexpr std::string_view kReviewNeeded = "검토필요";

bool truth(const Json& record, std::string_view key) {
    return common::json_truthy(member_or_null(record, key));
}

std::string text(const Json& record, std::string_view key) {
    return truthy_text(member_or_null(record, key));
}

// A whole number read leniently: digits in text are converted, anything unreadable is 0.
long long whole(const Json& value) {
    return common::int_form(value).value_or(0);
}

std::vector<std::string> texts(const Json& list) {
    std::vector<std::string> out;
    if (list.is_array()) {
        for (const Json& item : list)
            out.push_back(common::text_form(item));
    }
    return out;
}

std::string first_n(const std::vector<std::string>& items, size_t n, std::string_view sep) {
    std::vector<std::string> head(items.begin(), items.begin() + static_cast<long>(std::min(n, items.size())));
    return common::join(head, sep);
}

// --- rules 1 to 5

struct MajorSets {
    bool six;
    bool ten;
    bool eleven;
};

// The sets are fixed tables, and the same codes come back with every analysis and criteria.
const MajorSets& major_sets(const std::string& code, const std::string& name) {
    thread_local common::ThreadMemo<MajorSets> remembered(4096);
    return remembered.get(std::to_string(code.size()) + ':' + code + name, [&] {
        return MajorSets{is_disease_in_set(code, name, "six_major"), is_disease_in_set(code, name, "ten_major"),
                         is_disease_in_set(code, name, "eleven_major")};
    });
}

void add_disease_candidates(const Json& disease, const std::string& criteria, Json& candidates) {
    if (!truth(disease, "within_5years"))
        return;
    const std::string code = text(disease, "code");
    const std::string name = text(disease, "name");
    // Date and hospitals are read only for a disease that gets a candidate.
    auto fields = [&](Json evidence, std::string_view reason, std::string_view next_action) {
        return ReviewCandidateFields{.code = code,
                                     .name = name,
                                     .date = text(disease, "last_date"),
                                     .hospital = common::join(texts(member_or_null(disease, "hospitals")), "; "),
                                     .evidence = std::move(evidence),
                                     .reason = reason,
                                     .next_action = next_action};
    };

    const auto [in_six, in_ten, in_eleven] = major_sets(code, name);
    if ((in_ten || in_eleven) && !in_six && criteria == "33155_general") {
        candidates.push_back(
            _review_candidate("kcd_10_11_product_criteria", "상품기준확인필요", "P1",
                              fields((in_ten && !in_eleven) ? "ten_major" : "ten_major; eleven_major",
                                     "10/11대 질병 후보이나 33155 표준체 6대 주요질병에는 포함되지 않음",
                                     "상품별 고지문구와 문서 근거 확인 후 전용 profile에서만 활성화")));
    }

    const long long med_days = whole(member_or_null(disease, "med_days_5y"));
    if (med_days >= 25 && med_days <= 35) {
        candidates.push_back(
            _review_candidate("medication_threshold_edge", kReviewNeeded, "P1",
                              fields("med_days_5y=" + std::to_string(med_days), "30일 투약 고지 기준 경계값",
                                     "처방/약국/동일 의료기관 anchor 확인")));
    } else if (med_days == 0) {
        const Json& meds = member_or_null(disease, "matched_medications");
        if (meds.is_array() && !meds.empty()) {
            candidates.push_back(_review_candidate("medication_anchor_missing", "근거부족", "P2",
                                                   fields("matched_medications present but med_days_5y=0",
                                                          "약물 후보는 있으나 현재 고지 투약일수 anchor가 없음",
                                                          "질병코드/일자/약국 또는 의료기관 연결 근거 확인")));
        }
    }
}

void add_exclusion_candidates(const Json& items, Json& candidates) {
    if (!items.is_array())
        return;
    for (const Json& item : items) {
        candidates.push_back(
            _review_candidate("surgery_exclusion_conflict", kReviewNeeded, "P1",
                              {.date = member_or_null(item, "date"),
                               .hospital = member_or_null(item, "hospital"),
                               .evidence = member_or_null(item, "detail"),
                               .reason = "수술 후보였으나 제외 규칙에 의해 active 수술 근거에서 제외됨",
                               .next_action = "공식 수가/고지문구 기준으로 제외 유지 또는 좁은 override 판단"}));
    }
}

void add_exam_candidates(const RecordTable& rows, Json& candidates) {
    const int code_col = _row_column(rows, {kCodeNameHeader, kCodeNameHeaderTwin});
    const int date_col = _row_column(rows, {kDateHeader, kDateHeaderTwin});
    const int hospital_col = _row_column(rows, {kHospitalHeader, kHospitalHeaderTwin});
    // A person's lines repeat a few dozen code names thousands of times, and the table stores a
    // repeated text once: cells are first looked up by where they are, without hashing the text.
    std::unordered_map<std::string_view, bool> reviewed;
    CellAnswers<bool> reviewed_cells;
    for (const RecordRow& row : rows.rows) {
        const std::string& code_name = rows.cell(row, code_col);
        if (code_name.empty())
            continue;
        const bool candidate = reviewed_cells.get(&code_name, [&] {
            const auto [it, fresh] = reviewed.try_emplace(code_name);
            if (fresh)
                it->second = !is_exam_evidence_name(code_name) && !is_administrative_evidence(code_name) &&
                             contains_any(code_name, REVIEW_EXAM_TERMS);
            return it->second;
        });
        if (!candidate)
            continue;
        candidates.push_back(
            _review_candidate("exam_review_candidate", kReviewNeeded, "P2",
                              {.date = rows.cell(row, date_col),
                               .hospital = rows.cell(row, hospital_col),
                               .evidence = common::cp_slice(code_name, 0, 120),
                               .reason = "active 추가검사 근거는 아니지만 미검 방지를 위한 정밀/기능/병리계 검토 후보",
                               .next_action = "exact-term 후보로 분리 후 회귀 시뮬레이션"}));
    }
}

// --- disease-family clusters

struct ClusterKind {
    std::string_view days_key;
    long long limit;
    long long p1_limit;
    std::string_view type;
    std::string_view name_text;
    std::string_view evidence_head;
};

constexpr ClusterKind kVisitKind{"visit_days_5y", 7, 10, "kcd3_prefix_visit_cluster", " 계열(약 1년 내 유사질병)",
                                 "합산 내원 "};
constexpr ClusterKind kMedKind{"med_days_5y", 30, 40, "kcd3_prefix_med_cluster", " 계열 투약(약 1년 내 유사질병)",
                               "합산 투약 "};

bool common_hospital(const std::vector<const Json*>& episode) {
    if (episode.size() < 2)
        return false;
    std::vector<std::set<std::string>> sets;
    for (const Json* member : episode) {
        const std::vector<std::string> names = texts(member_or_null(*member, "hospitals"));
        sets.emplace_back(names.begin(), names.end());
    }
    std::set<std::string> shared = sets.front();
    for (size_t i = 1; i < sets.size(); ++i) {
        std::set<std::string> next;
        std::set_intersection(shared.begin(), shared.end(), sets[i].begin(), sets[i].end(),
                              std::inserter(next, next.end()));
        shared = std::move(next);
    }
    return !shared.empty();
}

void add_episode_candidate(const std::string& prefix, const std::vector<const Json*>& episode, const ClusterKind& kind,
                           Json& candidates) {
    std::set<std::string> codes;
    for (const Json* member : episode)
        codes.insert(text(*member, "code"));
    if (codes.size() < 2)
        return;
    long long total = 0;
    for (const Json* member : episode)
        total += whole(member_or_null(*member, kind.days_key));
    if (total < kind.limit)
        return;
    const std::string priority = (total >= kind.p1_limit && common_hospital(episode)) ? "P1" : "P2";

    std::vector<std::string> firsts;
    std::vector<std::string> lasts;
    std::vector<std::string> lines;
    std::vector<std::string> names;
    std::set<std::string> hospitals;
    std::string max_date;
    for (const Json* member : episode) {
        const std::string first = text(*member, "first_date");
        const std::string last = text(*member, "last_date");
        if (!first.empty())
            firsts.push_back(first);
        if (!last.empty())
            lasts.push_back(last);
        max_date = std::max(max_date, last);
        lines.push_back(_fmt_one(*member, kind.days_key));
        const std::string name = text(*member, "name");
        if (!name.empty())
            names.push_back(name);
        for (std::string& hospital : texts(member_or_null(*member, "hospitals")))
            hospitals.insert(std::move(hospital));
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(lasts.begin(), lasts.end());
    const std::string span = (!firsts.empty() && !lasts.empty()) ? firsts.front() + "~" + lasts.back() : std::string();
    const std::string evidence = std::string(kind.evidence_head) + std::to_string(total) + "일 (기간 " + span +
                                 ") · 약 1년 이내 연속 · 합산 일수는 5년 집계 기준(에피소드 외 일부 포함 가능)\n· " +
                                 common::join(lines, "\n· ");
    candidates.push_back(_review_candidate(
        kind.type, kReviewNeeded, priority,
        {.code = "A" + prefix + "*",
         .name = prefix + std::string(kind.name_text),
         .date = max_date,
         .hospital = first_n(std::vector<std::string>(hospitals.begin(), hospitals.end()), 3, "; "),
         .evidence = evidence,
         .reason = "개별 임계 미만이나 KCD 3단(" + prefix +
                   ")의 약 1년 이내 유사 질병이 연속되어 합산 시 임계 이상 — 자동 합산 아님, 동일 원인 여부 확인 필요. "
                   "병명: " +
                   common::join(names, ", "),
         .next_action = "각 진단이 동일 원인 계열인지 진료기록으로 확인 후 고지 여부 판단"}));
}

// --- inpatient misregistration

// Python's white space is ASCII up to the blank or non-ASCII, so a text whose first and
// last bytes are neither needs no strip.
bool may_be_padded(std::string_view text) {
    const auto edge = [](unsigned char c) { return c <= 0x20 || c >= 0x7f; };
    return edge(static_cast<unsigned char>(text.front())) || edge(static_cast<unsigned char>(text.back()));
}

std::string compact_terms(std::string_view value) {
    std::string out(value);
    std::erase_if(out, [](char c) { return c == '\n' || c == '\r' || c == ' '; });
    return out;
}

// Whether `compact` (a text without blanks, line feeds and carriage returns) holds an
// inpatient fee of any kind, the terms' blanks ignored: the test of _hit without collecting
// the hits, in one pass over the text.
bool holds_inpatient_fee(std::string_view compact) {
    static const std::vector<std::string> terms = [] {
        std::vector<std::string> all;
        for (std::span<const std::string_view> kws :
             {std::span<const std::string_view>(_INPATIENT_ROOM), std::span<const std::string_view>(_INPATIENT_ER_OBS),
              std::span<const std::string_view>(_INPATIENT_MGMT)}) {
            for (std::string_view term : kws) {
                std::string needle(term);
                std::erase(needle, ' ');
                all.push_back(std::move(needle));
            }
        }
        return all;
    }();
    static const KeywordMatcher matcher(std::vector<std::string_view>(terms.begin(), terms.end()));
    return matcher.found_in(compact);
}

}  // namespace

Json _review_candidate(std::string_view candidate_type, std::string_view status, std::string_view priority,
                       const ReviewCandidateFields& fields) {
    Json candidate = Json::object();
    // The keys are distinct: each is appended without looking for an earlier one, with room
    // for the two members the builder adds.
    candidate.get_ref<Json::object_t&>().reserve(13);
    common::append_member(candidate, "candidate_id", "");
    common::append_member(candidate, "type", candidate_type);
    common::append_member(candidate, "status", status);
    common::append_member(candidate, "priority", priority);
    common::append_member(candidate, "code", truthy_text(fields.code));
    common::append_member(candidate, "name", truthy_text(fields.name));
    common::append_member(candidate, "date", truthy_text(fields.date));
    common::append_member(candidate, "hospital", truthy_text(fields.hospital));
    common::append_member(candidate, "evidence", truthy_text(fields.evidence));
    common::append_member(candidate, "reason", truthy_text(fields.reason));
    common::append_member(candidate, "next_action", truthy_text(fields.next_action));
    return candidate;
}

Json _build_review_candidates(const Json& diseases, const RecordTable& detail_rows, const Json& excluded_surgery_items,
                              const Json& criteria_id) {
    Json candidates = Json::array();
    const std::string criteria = normalize_criteria_id(criteria_id);
    if (diseases.is_array()) {
        for (const Json& disease : diseases)
            add_disease_candidates(disease, criteria, candidates);
    }
    add_exclusion_candidates(excluded_surgery_items, candidates);
    add_exam_candidates(detail_rows, candidates);
    _append_cluster_candidates(diseases, candidates);
    for (Json& candidate : _detect_inpatient_misregistration(diseases, detail_rows))
        candidates.push_back(std::move(candidate));

    Json deduped = Json::array();
    std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> seen;
    for (Json& candidate : candidates) {
        auto key = std::make_tuple(text(candidate, "type"), text(candidate, "code"), text(candidate, "date"),
                                   text(candidate, "hospital"), text(candidate, "evidence"));
        if (!seen.insert(std::move(key)).second)
            continue;
        char id[32];
        std::snprintf(id, sizeof id, "REVIEW_%04zu", deduped.size() + 1);
        candidate["candidate_id"] = id;
        deduped.push_back(std::move(candidate));
    }

    std::vector<std::pair<Json, Json>> auto_keys;
    if (diseases.is_array()) {
        for (const Json& disease : diseases) {
            if (truth(disease, "is_auto"))
                auto_keys.emplace_back(member_or_null(disease, "code"), member_or_null(disease, "name"));
        }
    }
    for (Json& candidate : deduped) {
        const std::pair<Json, Json> key{candidate["code"], candidate["name"]};
        candidate["is_auto"] = std::find(auto_keys.begin(), auto_keys.end(), key) != auto_keys.end();
    }
    return deduped;
}

std::string _kcd3_prefix(std::string_view normalized_code) {
    std::string_view code = normalized_code;
    if (code.starts_with('A'))
        code.remove_prefix(1);
    code = code.substr(0, code.find('.'));
    // Codes are ASCII as a rule; three ASCII bytes are three code points.
    const std::string_view head = code.substr(0, 3);
    if (std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(head);
    return common::cp_slice(code, 0, 3);
}

std::vector<std::vector<const Json*>> _split_episodes(const std::vector<const Json*>& group, long long gap_days) {
    struct Dated {
        const Json* disease;
        std::optional<DateTime> first;
        std::optional<DateTime> last;
    };
    std::vector<Dated> members;
    for (const Json* disease : group) {
        const std::string first = text(*disease, "first_date");
        const std::string last = text(*disease, "last_date");
        members.push_back(
            {disease, _safe_parse_date(first.empty() ? last : first), _safe_parse_date(last.empty() ? first : last)});
    }
    std::stable_sort(members.begin(), members.end(), [](const Dated& a, const Dated& b) {
        if (a.first.has_value() != b.first.has_value())
            return a.first.has_value();
        return a.first && *a.first < *b.first;
    });
    std::vector<std::vector<const Json*>> episodes;
    std::vector<const Json*> current;
    std::optional<DateTime> current_end;
    for (const Dated& member : members) {
        if (current.empty()) {
            current.push_back(member.disease);
            current_end = member.last;
        } else if (member.first && current_end && common::days_between(*member.first, *current_end) <= gap_days) {
            current.push_back(member.disease);
            if (member.last && *member.last > *current_end)
                current_end = member.last;
        } else {
            episodes.push_back(std::move(current));
            current = {member.disease};
            current_end = member.last;
        }
    }
    if (!current.empty())
        episodes.push_back(std::move(current));
    return episodes;
}

std::string _fmt_one(const Json& disease, std::string_view days_key) {
    std::string hospitals = first_n(texts(member_or_null(disease, "hospitals")), 2, "; ");
    if (hospitals.empty())
        hospitals = "병원미상";
    const std::string first = text(disease, "first_date");
    const std::string last = text(disease, "last_date");
    std::string line =
        text(disease, "code") + " " + std::to_string(whole(member_or_null(disease, days_key))) + "일 · " + hospitals;
    if (!first.empty() || !last.empty())
        line += " · " + first + "~" + last;
    return line;
}

void _append_cluster_candidates(const Json& diseases, Json& candidates) {
    if (!diseases.is_array())
        return;
    std::set<std::string> confirmed;
    using Families = std::vector<std::pair<std::string, std::vector<const Json*>>>;
    Families visit_families;
    Families med_families;
    auto add = [](Families& families, const std::string& prefix, const Json* disease) {
        auto it = std::find_if(families.begin(), families.end(), [&](const auto& f) { return f.first == prefix; });
        if (it == families.end())
            families.emplace_back(prefix, std::vector<const Json*>{disease});
        else
            it->second.push_back(disease);
    };
    // One pass: the confirmed families are only consulted once every disease is placed.
    for (const Json& disease : diseases) {
        if (truth(disease, "disclosure_flags")) {
            confirmed.insert(_kcd3_prefix(text(disease, "code")));
            continue;
        }
        if (!truth(disease, "within_5years") || truth(disease, "is_chronic") || truth(disease, "is_critical"))
            continue;
        const std::string prefix = _kcd3_prefix(text(disease, "code"));
        if (common::cp_len(prefix) < 3)
            continue;
        if (whole(member_or_null(disease, kVisitKind.days_key)) < kVisitKind.limit)
            add(visit_families, prefix, &disease);
        if (whole(member_or_null(disease, kMedKind.days_key)) < kMedKind.limit)
            add(med_families, prefix, &disease);
    }
    for (const auto& [families, kind] :
         {std::pair{&visit_families, &kVisitKind}, std::pair{&med_families, &kMedKind}}) {
        for (const auto& [prefix, group] : *families) {
            if (confirmed.contains(prefix))
                continue;
            for (const std::vector<const Json*>& episode : _split_episodes(group))
                add_episode_candidate(prefix, episode, *kind, candidates);
        }
    }
}

std::string _nh(std::string_view s) {
    return common::strip(compact_terms(s));
}

std::vector<std::string> _hit(std::string_view joined, std::span<const std::string_view> kws) {
    const std::string compact = compact_terms(joined);
    std::set<std::string> found;
    for (std::string_view term : kws) {
        std::string needle(term);
        std::erase(needle, ' ');
        if (compact.find(needle) != std::string::npos)
            found.emplace(term);
    }
    // UTF-8 byte order is code-point order.
    return {found.begin(), found.end()};
}

// Inlined whole: it runs over every disease and its inpatient lines.
OVRA_FLATTEN Json _detect_inpatient_misregistration(const Json& diseases, const RecordTable& detail_rows) {
    Json out = Json::array();
    if (!diseases.is_array() || detail_rows.empty())
        return out;
    // Only the detail lines of the inpatient visits' own (date, hospital) are gathered.
    struct VisitLines {
        std::size_t count = 0;
        bool signalled = false;  // whether the lines show any inpatient fee
    };
    using Visits = std::map<std::pair<std::string, std::string>, VisitLines>;
    Visits visits;
    struct Event {
        const Json* disease;
        const Json* event;
        Visits::iterator visit;
    };
    std::vector<Event> order;  // the dated inpatient events, in the order they are reported
    for (const Json& disease : diseases) {
        if (!truth(disease, "inpatient"))
            continue;
        const Json& events = member_or_null(disease, "inpatient_events");
        if (!events.is_array())
            continue;
        for (const Json& event : events) {
            std::string date = common::strip(text(event, "date"));
            if (!date.empty())
                order.push_back(
                    {&disease, &event, visits.try_emplace({std::move(date), _nh(text(event, "hospital"))}).first});
        }
    }
    if (visits.empty())
        return out;
    std::unordered_set<std::string_view> dates;
    for (const auto& [key, lines] : visits)
        dates.insert(key.first);

    const int date_col = _row_column(detail_rows, {kDateHeader});
    const int hospital_col = _row_column(detail_rows, {kHospitalHeader});
    const int code_col = _row_column(detail_rows, {kCodeNameHeader});
    std::pair<std::string, std::string> key;
    // Lines of one visit follow each other and share their stored date.
    const std::string* last_cell = nullptr;
    const std::string* last_hospital = nullptr;
    bool last_wanted = false;
    // The visit of the stored date and institution looked up last.
    const std::string* visit_cell = nullptr;
    const std::string* visit_hospital = nullptr;
    Visits::iterator found_visit = visits.end();
    CellAnswers<bool> fee_cells;
    for (const RecordRow& row : detail_rows.rows) {
        const std::string& stored = detail_rows.cell(row, date_col);
        if (&stored != last_cell) {
            last_cell = &stored;
            const std::string_view cell = stored;
            const std::string_view date = may_be_padded(cell) ? common::strip_view(cell) : cell;
            last_wanted = !date.empty() && dates.contains(date);
        }
        if (!last_wanted)
            continue;
        // The lines of one visit share their stored institution too.
        const std::string& hospital = detail_rows.cell(row, hospital_col);
        if (&stored != visit_cell || &hospital != visit_hospital) {
            const std::string_view cell = stored;
            const std::string_view date = may_be_padded(cell) ? common::strip_view(cell) : cell;
            key.first = date;
            if (&hospital != last_hospital) {
                key.second = _nh(hospital);
                last_hospital = &hospital;
            }
            found_visit = visits.find(key);
            visit_cell = &stored;
            visit_hospital = &hospital;
        }
        if (found_visit == visits.end())
            continue;
        VisitLines& lines = found_visit->second;
        ++lines.count;
        // No fee term holds the separator the lines' names were once joined with, so the
        // visit's joined names hold a fee exactly when one of its names does; the few dozen
        // distinct names are each tested once.
        if (!lines.signalled) {
            const std::string& code_name = detail_rows.cell(row, code_col);
            lines.signalled = fee_cells.get(&code_name, [&] { return holds_inpatient_fee(compact_terms(code_name)); });
        }
    }

    for (const auto& [disease, event, visit] : order) {
        const VisitLines& lines = visit->second;
        if (lines.count == 0 || lines.signalled)
            continue;
        out.push_back(_review_candidate(
            "inpatient_misregistration", kReviewNeeded, "P1",
            {.code = member_or_null(*disease, "code"),
             .name = member_or_null(*disease, "name"),
             .date = visit->first.first,
             .hospital = member_or_null(*event, "hospital"),
             .evidence =
                 "입원근거 전무 \u2014 입원료 없음\u00B7응급관찰료(응3/응4) 없음\u00B7입원전용관리료 없음 (세부 " +
                 std::to_string(lines.count) + "건)",
             .reason = "입원오등록의심",
             .next_action = "입·퇴원확인서로 입원 여부 직접 확인"}));
    }
    return out;
}

}  // namespace ovra::disclosure
