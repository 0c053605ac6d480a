#include "app/features/records/record_rules.h"

#include <algorithm>
#include <unordered_set>

#include "app/common/errors.h"
#include "app/common/setting_lines.h"
#include "app/common/text.h"

namespace ovra::features::records {

using common::json_text;
using common::strip;

namespace {

std::vector<std::string> build_default_surgery_keywords() {
    std::vector<std::string> out = {
        "천자",          "생검",        "마취",          "개건술",        "수술",
        "절제",          "절개",        "적출",          "봉합",          "절단",
        "성형술",        "고정술",      "제거술",        "소작술",        "결찰술",
        "쇄석술",        "폴립절제",    "용종절제",      "복강경",        "삽입술",
        "치환술",        "유화술",      "중재술",        "확장술",        "교정술",
        "재건술",        "이식술",      "문합술",        "박리술",        "감압술",
        "소파술",        "가피절제",    "뇌동맥류",      "혈관 수술",     "색전술",
        "뇌혈관 수술",   "혈종제거술",  "두개내 감압술", "종양 수술",     "설치술",
        "정위수술",      "방사선 수술", "척추 수술",     "중재시술",      "교환술",
        "신경 수술",     "이완술",      "관통상 수술",   "완와 수술",     "유리체 수술",
        "소절개 수술",   "대절개 수술", "백내장",        "안구내 수술",   "안검 수술",
        "눈물길 수술",   "결막 수술",   "안구외 수술",   "내이 수술",     "돌기 수술",
        "고실 수술",     "고막절재술",  "귀 수술",       "개방 수술",     "부비동 수술",
        "코 수술",       "비갑개수술",  "악관절 수술",   "안면골 수술",   "이하선수술",
        "설하선 수술",   "타액선 수술", "타석제거술",    "경부 수술",     "아데노이드 수술",
        "후두 수술",     "질환 수술",   "기관지 수술",   "폐 수술",       "종격동 수술",
        "흉곽 수술",     "주요 수술",   "기타 수술",     "방사선하 수술", "단순 수술",
        "호흡기계 수술", "배액술",      "판 수술",       "로 조성술",     "착 교정술",
        "구 수술",       "경피적 수술", "폐쇄술",        "자 절제술",     "전환술",
        "식도 수술",     "항문 수술",   "농양 수술",     "치루 수술",     "근성형술",
        "경 시술",       "하 시술",     "복합수술",      "간 수술",       "담도 수술",
        "관 시술",       "적 시술",     "치료술",        "관절 수술",     "접합술",
        "대 수술",       "변 수술",     "조직이식",      "피판술",        "직 수술",
        "정복술",        "절수술",      "피하조직수술",  "유방 수술",     "액와 수술",
        "모소 수술",     "부신수술",    "악성 종양",     "애 수술",       "물 수술",
        "우 수술",       "방광 수술",   "석 수술",       "거치술",        "환 수술",
        "조성술",        "경화술",      "병 수술",       "낭 수술",       "정맥류",
        "계 시술",       "자궁 수술",   "부속기 수술",   "난소 수술",     "외음부 수술",
        "복원술",        "절개분만",    "봉축술",        "관련 장애",     "백혈병",
        "신생물 질환",   "개두술",      "복부 수술",     "화상",          "근치수술",
        "카테터",        "고주파",
    };
    const std::vector<std::string> appended = {
        "절골술",       "기관 절개술", "두개골 성형술", "뇌기저부 수술", "종양절제술",   "뇌전증 수술", "뇌신경 수술",
        "우회로조성술", "천두술",      "병소절제술",    "척추고정술",    "추간판제거술", "신경계 수술", "후궁절제술",
        "녹내장 수술",  "사시 수술",   "등골수술",      "악성종양 수술", "군 수술",      "부 수술",     "맥 수술",
        "관 수술",      "계 수술",     "장 수술",       "류 수술",       "막 수술",      "루 수술",     "치핵 수술",
        "치열 수술",    "염 수술",     "개 수술",       "순 수술",       "골 수술",      "절 수술",     "선 수술",
        "갑상선 수술",  "도 수술",     "금 수술",       "하 수술",       "반 수술",      "경 수술",     "내시경 수술",
    };
    for (const std::string& term : appended) {
        if (std::find(out.begin(), out.end(), term) == out.end())
            out.push_back(term);
    }
    return out;
}

}  // namespace

const std::vector<std::string> DEFAULT_SURGERY_KEYWORDS = build_default_surgery_keywords();

const std::vector<std::string> LEGACY_SURGERY_KEYWORD_DEFAULTS = {"수술", "절제", "봉합",   "천자",
                                                                  "생검", "마취", "고정술", "개건술"};

const std::vector<std::string> DEFAULT_TERTIARY_HOSPITAL_LIST = {
    "상급종합병원",
    "강북삼성병원",
    "건국대학교병원",
    "경희대학교병원",
    "고려대학교의과대학부속구로병원",
    "삼성서울병원",
    "서울대학교병원",
    "연세대학교의과대학강남세브란스병원",
    "연세대학교의과대학세브란스병원",
    "이화여자대학교의과대학부속목동병원",
    "재단법인아산사회복지재단서울아산병원",
    "중앙대학교병원",
    "학교법인고려중앙학원고려대학교의과대학부속병원",
    "학교법인가톨릭학원가톨릭대학교서울성모병원",
    "한양대학교병원",
    "가톨릭대학교인천성모병원",
    "순천향대학교부속부천병원",
    "의료법인길의료재단길병원",
    "인하대학교의과대학부속병원",
    "가톨릭대학교성빈센트병원",
    "고려대학교의과대학부속안산병원",
    "분당서울대학교병원",
    "아주대학교병원",
    "한림대학교성심병원",
    "강릉아산병원",
    "연세대학교원주세브란스기독병원",
    "충북대학교병원",
    "단국대학교의과대학부속병원",
    "충남대학교병원",
    "학교법인건양교육재단건양대학교병원",
    "원광대학교병원",
    "전북대학교병원",
    "전남대학교병원",
    "조선대학교병원",
    "화순전남대학교병원",
    "경북대학교병원",
    "계명대학교동산병원",
    "대구가톨릭대학교병원",
    "영남대학교병원",
    "칠곡경북대학교병원",
    "고신대학교복음병원",
    "동아대학교병원",
    "부산대학교병원",
    "양산부산대학교병원",
    "인제대학교부산백병원",
    "학교법인울산공업학원울산대학교병원",
    "경상국립대학교병원",
    "학교법인성균관대학삼성창원병원",
};

const std::vector<std::string> RECORD_RULE_LIST_KEYS = {"tertiary_hospital_list", "car_accident_keywords",
                                                        "surgery_keywords", "surgery_exclude_keywords",
                                                        "procedure_keywords"};
const std::vector<std::string> RECORD_RULE_RULE_KEYS = {"car_accident_rules", "surgery_category_rules",
                                                        "surgery_tier_rules", "procedure_category_rules"};

namespace {

std::vector<std::string> texts_of(const Json& list) {
    std::vector<std::string> out;
    if (list.is_array()) {
        for (const Json& item : list)
            out.push_back(item.is_string() ? item.get<std::string>() : json_text(item));
    }
    return out;
}

std::vector<std::string> split_keywords(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& piece : common::split(text, ",")) {
        std::string keyword = strip(piece);
        if (!keyword.empty())
            out.push_back(std::move(keyword));
    }
    return out;
}

// The separator of a rule line: the first "=", else the first ":".
size_t separator_of(std::string_view line) {
    const size_t eq = line.find('=');
    return eq != std::string_view::npos ? eq : line.find(':');
}

const Json& required_default(const Json& defaults, const std::string& key) {
    if (!defaults.is_object() || !defaults.contains(key))
        throw KeyError(key);
    return defaults.at(key);
}

}  // namespace

bool is_legacy_surgery_keyword_default(const Json& value) {
    return common::setting_lines(value) == LEGACY_SURGERY_KEYWORD_DEFAULTS;
}

Json upgrade_legacy_surgery_keyword_settings(const Json& settings, const Json& default_keywords) {
    Json out = (settings.is_object() && !settings.empty()) ? settings : Json::object();
    auto it = out.find("surgery_keywords");
    if (it != out.end() && is_legacy_surgery_keyword_default(*it)) {
        if (default_keywords.is_array() && !default_keywords.empty())
            *it = Json(default_keywords);
        else
            *it = Json(DEFAULT_SURGERY_KEYWORDS);
    }
    return out;
}

std::vector<std::string> normalize_string_list(const Json& value, const Json& default_value) {
    std::vector<std::string> lines = common::setting_lines(value);
    if (lines.empty())
        return texts_of(default_value);
    return lines;
}

std::vector<LabelRule> parse_rule_lines(const Json& value, const Json& default_value) {
    std::vector<LabelRule> out;
    for (const std::string& line : normalize_string_list(value, default_value)) {
        const size_t sep = separator_of(line);
        std::string_view label_text = line;
        std::string_view keyword_text = line;
        if (sep != std::string::npos) {
            label_text = std::string_view(line).substr(0, sep);
            keyword_text = std::string_view(line).substr(sep + 1);
        }
        LabelRule rule{strip(label_text), split_keywords(keyword_text)};
        if (!rule.label.empty() && !rule.keywords.empty())
            out.push_back(std::move(rule));
    }
    return out;
}

Json validate_rule_setting_lines(std::string_view key, const Json& value, const Json& default_value) {
    const std::vector<std::string> lines = normalize_string_list(value, default_value);
    const bool list_key =
        std::find(RECORD_RULE_LIST_KEYS.begin(), RECORD_RULE_LIST_KEYS.end(), key) != RECORD_RULE_LIST_KEYS.end();
    if (list_key) {
        std::unordered_set<std::string> seen;
        std::vector<std::string> duplicates;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].empty())
                throw ValueError(std::to_string(i + 1) + "번째 줄이 비어 있습니다.");
            if (!seen.insert(common::casefold(lines[i])).second)
                duplicates.push_back(lines[i]);
        }
        if (!duplicates.empty()) {
            duplicates.resize(std::min<size_t>(duplicates.size(), 3));
            throw ValueError("중복 항목이 있습니다: " + common::join(duplicates, ", "));
        }
        return Json(lines);
    }
    Json out = Json::array();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        const size_t sep = separator_of(lines[i]);
        if (sep == std::string::npos)
            throw ValueError(number + "번째 줄은 '라벨 = 키워드1, 키워드2' 형식이어야 합니다.");
        const std::string label = strip(std::string_view(lines[i]).substr(0, sep));
        const std::vector<std::string> keywords = split_keywords(std::string_view(lines[i]).substr(sep + 1));
        if (label.empty())
            throw ValueError(number + "번째 줄의 라벨이 비어 있습니다.");
        if (keywords.empty())
            throw ValueError(number + "번째 줄에 키워드가 없습니다.");
        out.push_back(label + " = " + common::join(keywords, ", "));
    }
    return out;
}

Json RecordRules::to_json() const {
    auto rules_json = [](const std::vector<LabelRule>& rules) {
        Json out = Json::array();
        for (const LabelRule& rule : rules)
            out.push_back(Json::array({rule.label, rule.keywords}));
        return out;
    };
    Json out = Json::object();
    out["tertiary_hospital_list"] = tertiary_hospital_list;
    out["car_accident_keywords"] = car_accident_keywords;
    out["surgery_keywords"] = surgery_keywords;
    out["surgery_exclude_keywords"] = surgery_exclude_keywords;
    out["procedure_keywords"] = procedure_keywords;
    out["car_accident_rules"] = rules_json(car_accident_rules);
    out["surgery_category_rules"] = rules_json(surgery_category_rules);
    out["surgery_tier_rules"] = rules_json(surgery_tier_rules);
    out["procedure_category_rules"] = rules_json(procedure_category_rules);
    return out;
}

RecordRules get_record_rules(const std::function<Json()>& get_app_settings, const Json& default_app_settings) {
    const Json settings = get_app_settings();
    auto stored = [&](const std::string& key) -> Json {
        if (settings.is_object()) {
            if (auto it = settings.find(key); it != settings.end())
                return *it;
        }
        return nullptr;
    };
    auto list = [&](const std::string& key) {
        return normalize_string_list(stored(key), required_default(default_app_settings, key));
    };
    auto rules = [&](const std::string& key) {
        return parse_rule_lines(stored(key), required_default(default_app_settings, key));
    };
    RecordRules out;
    out.tertiary_hospital_list = list("tertiary_hospital_list");
    out.car_accident_keywords = list("car_accident_keywords");
    out.surgery_keywords = list("surgery_keywords");
    out.surgery_exclude_keywords = list("surgery_exclude_keywords");
    out.procedure_keywords = list("procedure_keywords");
    out.car_accident_rules = rules("car_accident_rules");
    out.surgery_category_rules = rules("surgery_category_rules");
    out.surgery_tier_rules = rules("surgery_tier_rules");
    out.procedure_category_rules = rules("procedure_category_rules");
    return out;
}

Json default_record_rule_settings() {
    const Json excludes = {"혈액투석", "복막투석", "동정맥단락", "카테터", "수액제 주입",
                           "주사",     "관리료",   "부항",       "뜨",     "침"};
    Json out = Json::object();
    out["tertiary_hospital_list"] = DEFAULT_TERTIARY_HOSPITAL_LIST;
    out["car_accident_keywords"] = {"자동차", "교통사고", "자보", "대인"};
    out["surgery_keywords"] = DEFAULT_SURGERY_KEYWORDS;
    out["surgery_exclude_keywords"] = excludes;
    out["procedure_keywords"] = excludes;
    out["car_accident_rules"] = {"자동차사고 = 자동차, 교통사고, 자동차보험, 자보, 대인"};
    out["surgery_category_rules"] = {"상해 = 봉합, 고정, 재건", "질병 = 절제, 절개, 생검"};
    out["surgery_tier_rules"] = {"3종 = 마취, 재건", "2종 = 고정, 봉합, 절제", "1종 = 생검, 천자"};
    out["procedure_category_rules"] = {"투석 = 혈액투석, 복막투석, 동정맥단락, 헤모시스, 헤모필터",
                                       "주사/수액 = 주사, 수액제 주입, 카테터", "관리료 = 관리료",
                                       "한방처치 = 부항, 뜨, 침"};
    return out;
}

long long safe_int(const Json& value) {
    std::string text = common::json_truthy(value) ? json_text(value) : std::string();
    std::string kept;
    for (char32_t cp : common::to_u32(text)) {
        if (cp == U'-' || common::is_decimal(cp))
            common::append_utf8(kept, cp);
    }
    if (kept.empty() || kept == "-")
        return 0;
    // A "-" anywhere but first is not a number.
    if (kept.find('-', 1) != std::string::npos)
        throw ValueError("invalid literal for int() with base 10: '" + kept + "'");
    auto number = common::py_int(kept);
    if (!number)
        throw ValueError("invalid literal for int() with base 10: '" + kept + "'");
    return *number;
}

}  // namespace ovra::features::records
