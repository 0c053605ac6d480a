#include "app/drug_master/atc_classification.h"

#include "app/common/text.h"
#include "app/drug_master/drug_text.h"

namespace ovra::drug_master {

// clang-format off
const std::vector<AtcClassRule> ATC_CLASS_RULES = {
    {"N05BA", "벤조디아제핀계 항불안제", "불안·공황(진정제)", "high"},
    {"N05CD", "벤조디아제핀계 수면제", "수면·진정", "high"},
    {"N05CF", "졸피뎀계 수면제", "수면·진정", "high"},
    {"N05A", "항정신병제", "정신병·양극성 장애", "high"},
    {"N05", "정신신경용제(진정·수면)", "정신건강·진정", "high"},
    {"N06AB", "SSRI 항우울제", "우울·불안", "high"},
    {"N06AA", "삼환계 항우울제", "우울·통증·수면", "high"},
    {"N06AX", "기타 항우울제", "우울·불안", "high"},
    {"N06BA", "ADHD 치료제", "ADHD(주의력결핍)", "high"},
    {"N06D", "항치매제", "인지장애·치매", "high"},
    {"N06", "정신활성제(항우울·인지)", "정신건강", "high"},
    {"N03", "항전간·기분조절제", "뇌전증·기분조절", "high"},
    {"N02A", "마약성 진통제", "마약성 진통", "high"},
    {"L01", "항종양제(항암제)", "암 치료", "high"},
    {"L04", "면역억제·생물학제제", "자가면역·이식 면역억제", "high"},
    {"B01AC", "항혈소판제", "혈전·심혈관 예방", "medium"},
    {"B01A", "항응고제", "항응고", "medium"},
    {"A10", "당뇨병용제", "당뇨병", "medium"},
    {"C09", "RAAS차단 항고혈압제", "고혈압·심장", "medium"},
    {"C10AA", "스타틴", "이상지질혈증·동맥경화", "medium"},
    {"C10", "지질저하제", "이상지질혈증", "medium"},
    {"H03", "갑상선용제", "갑상선 질환", "medium"},
    {"M05", "골질환용제", "골다공증·골대사", "medium"},
    {"M04", "통풍치료제", "통풍", "medium"},
    {"R03", "천식·COPD 치료제", "천식·COPD", "medium"},
    {"G04", "비뇨·전립선용제", "비뇨·전립선", "medium"},
    {"H02", "전신 부신피질호르몬제", "스테로이드 치료", "medium"},
    {"J01", "항생제", "항생제 치료", "low"},
    {"R06", "항히스타민제", "알레르기", "low"},
    {"R05", "진해거담제", "호흡기 증상", "low"},
    {"N02BE", "아세트아미노펜 진통제", "해열·진통", "low"},
    {"M01A", "소염진통제(NSAID)", "소염·진통", "low"},
    {"A02", "위산억제·위장용제", "위장 증상", "low"},
    {"A03", "위장 진경제", "위장 증상", "low"},
    {"A06", "완하·장처치제", "변비·장처치", "low"},
};
// clang-format on

// clang-format off
const std::map<std::string_view, AtcGroup> ATC_L2_KO = {
    {"A01", {"구강치료제", "disease"}},
    {"A02", {"위산관련질환용제", "disease"}},
    {"A03", {"기능성 위장관용제", "disease"}},
    {"A04", {"진토제", "disease"}},
    {"A05", {"간담도 치료제", "disease"}},
    {"A06", {"변비치료제", "disease"}},
    {"A07", {"지사·장염치료제", "disease"}},
    {"A08", {"비만치료제", "disease"}},
    {"A09", {"소화효소제", "disease"}},
    {"A10", {"당뇨병치료제", "disease"}},
    {"A11", {"비타민제", "non_disease"}},
    {"A12", {"무기질보충제", "non_disease"}},
    {"A13", {"강장제", "non_disease"}},
    {"A14", {"단백동화제", "mixed"}},
    {"A15", {"식욕촉진제", "mixed"}},
    {"A16", {"기타 소화·대사용제", "mixed"}},
    {"B01", {"항혈전제", "disease"}},
    {"B02", {"지혈제", "disease"}},
    {"B03", {"빈혈치료제", "disease"}},
    {"B05", {"수액·혈액대용제", "non_disease"}},
    {"B06", {"기타 혈액용제", "mixed"}},
    {"C01", {"심장치료제", "disease"}},
    {"C02", {"항고혈압제", "disease"}},
    {"C03", {"이뇨제", "disease"}},
    {"C04", {"말초혈관확장제", "disease"}},
    {"C05", {"혈관보호제", "disease"}},
    {"C07", {"베타차단제", "disease"}},
    {"C08", {"칼슘채널차단제", "disease"}},
    {"C09", {"RAAS차단제", "disease"}},
    {"C10", {"지질저하제", "disease"}},
    {"D01", {"피부용 항진균제", "disease"}},
    {"D02", {"피부보호·연화제", "non_disease"}},
    {"D03", {"상처·궤양치료제", "mixed"}},
    {"D04", {"진양제(가려움)", "disease"}},
    {"D05", {"건선치료제", "disease"}},
    {"D06", {"피부용 항생·화학요법제", "disease"}},
    {"D07", {"피부용 부신피질호르몬제", "disease"}},
    {"D08", {"소독·살균제", "non_disease"}},
    {"D09", {"약용 드레싱제", "mixed"}},
    {"D10", {"여드름치료제", "disease"}},
    {"D11", {"기타 피부과용제", "mixed"}},
    {"G01", {"부인과용 항감염·소독제", "disease"}},
    {"G02", {"기타 부인과용제", "mixed"}},
    {"G03", {"성호르몬·생식기 조절제", "mixed"}},
    {"G04", {"비뇨기계용제", "disease"}},
    {"H01", {"뇌하수체·시상하부 호르몬제", "disease"}},
    {"H02", {"전신 부신피질호르몬제", "disease"}},
    {"H03", {"갑상선치료제", "disease"}},
    {"H04", {"췌장호르몬제", "disease"}},
    {"H05", {"칼슘대사조절제", "disease"}},
    {"J01", {"전신 항생제", "disease"}},
    {"J02", {"전신 항진균제", "disease"}},
    {"J04", {"항결핵·항나균제", "disease"}},
    {"J05", {"전신 항바이러스제", "disease"}},
    {"J06", {"면역혈청·면역글로불린", "mixed"}},
    {"J07", {"백신", "non_disease"}},
    {"L01", {"항종양제(항암제)", "disease"}},
    {"L02", {"내분비요법제", "disease"}},
    {"L03", {"면역증강제", "disease"}},
    {"L04", {"면역억제제", "disease"}},
    {"M01", {"소염·항류마티스제", "disease"}},
    {"M02", {"국소 진통소염제", "disease"}},
    {"M03", {"근이완제", "disease"}},
    {"M04", {"통풍치료제", "disease"}},
    {"M05", {"골질환치료제", "disease"}},
    {"M09", {"기타 근골격계용제", "mixed"}},
    {"N01", {"마취제", "non_disease"}},
    {"N02", {"진통제", "mixed"}},
    {"N03", {"항전간제", "disease"}},
    {"N04", {"항파킨슨제", "disease"}},
    {"N05", {"정신신경용제", "disease"}},
    {"N06", {"정신활성제", "disease"}},
    {"N07", {"기타 신경계용제", "mixed"}},
    {"P01", {"항원충제", "disease"}},
    {"P02", {"구충제", "disease"}},
    {"P03", {"외부기생충·살충·기피제", "mixed"}},
    {"R01", {"비강용제", "disease"}},
    {"R02", {"인후용제", "mixed"}},
    {"R03", {"폐쇄성기도질환제", "disease"}},
    {"R05", {"진해거담·감기약", "disease"}},
    {"R06", {"전신 항히스타민제", "disease"}},
    {"R07", {"기타 호흡기계용제", "mixed"}},
    {"S01", {"안과용제", "mixed"}},
    {"S02", {"이과용제", "disease"}},
    {"S03", {"안·이과 복합제", "disease"}},
    {"V01", {"알레르겐(탈감작)", "mixed"}},
    {"V03", {"기타 치료제", "mixed"}},
    {"V04", {"진단제", "non_disease"}},
    {"V06", {"일반영양제", "non_disease"}},
    {"V07", {"기타 비치료 제품", "non_disease"}},
    {"V08", {"조영제", "non_disease"}},
    {"V09", {"진단용 방사성의약품", "non_disease"}},
    {"V10", {"치료용 방사성의약품", "disease"}},
    {"V20", {"수술용 드레싱", "non_disease"}},
};
// clang-format on

// clang-format off
const std::map<std::string_view, std::string_view> ATC_L1_KO = {
    {"A", "소화기관·대사용제"},
    {"B", "혈액·조혈기관용제"},
    {"C", "심혈관계용제"},
    {"D", "피부과용제"},
    {"G", "비뇨생식기·성호르몬제"},
    {"H", "전신 호르몬제"},
    {"J", "전신 항감염제"},
    {"L", "항종양·면역조절제"},
    {"M", "근골격계용제"},
    {"N", "신경계용제"},
    {"P", "구충·살충제"},
    {"R", "호흡기계용제"},
    {"S", "감각기관용제"},
    {"V", "기타 약물"},
};
// clang-format on

namespace {

constexpr std::string_view kOtherDrugs = "기타 약물";

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// What decided a code's class, as views into the tables.
struct AtcMatch {
    std::string_view drug_class;
    std::string_view estimated_condition;
    std::string_view clinical_significance;
    std::string_view source;
    bool condition_signal;
    std::string_view kind;  // second level only
};

AtcMatch match_atc(std::string_view code) {
    for (const auto& rule : ATC_CLASS_RULES) {
        if (code.starts_with(rule.prefix))
            return {rule.drug_class, rule.estimated_condition, rule.clinical_significance, "exact_rule", true, {}};
    }
    if (auto it = ATC_L2_KO.find(code.substr(0, 3)); it != ATC_L2_KO.end())
        return {it->second.name, it->second.name, "low", "atc_l2", it->second.kind == "disease", it->second.kind};
    if (auto it = ATC_L1_KO.find(code.substr(0, 1)); it != ATC_L1_KO.end())
        return {it->second, it->second, "low", "atc_l1", false, {}};
    return {kOtherDrugs, kOtherDrugs, "low", "fallback", false, {}};
}

}  // namespace

std::string _normalize_atc(const Json& atc_code) {
    std::string compact;
    for (char32_t cp : common::to_u32(common::upper(field_text(atc_code)))) {
        if (!common::is_py_space(cp))
            common::append_utf8(compact, cp);
    }
    // One capital letter, two digits, then as many as four capitals or digits.
    for (size_t i = 0; i + 3 <= compact.size(); ++i) {
        if (!is_upper(compact[i]) || !is_digit(compact[i + 1]) || !is_digit(compact[i + 2]))
            continue;
        size_t end = i + 3;
        while (end < compact.size() && end - i < 7 && (is_upper(compact[end]) || is_digit(compact[end])))
            ++end;
        return compact.substr(i, end - i);
    }
    return {};
}

Json classify_atc(const Json& atc_code, const Json& /*atc_label*/) {
    const std::string code = _normalize_atc(atc_code);
    if (code.empty())
        return Json::object();
    const AtcMatch match = match_atc(code);
    Json record = Json::object();
    record["estimated_condition"] = match.estimated_condition;
    record["atc_code"] = code;
    record["drug_class"] = match.drug_class;
    record["clinical_significance"] = match.clinical_significance;
    record["atc_label"] = "";
    record["classification_source"] = match.source;
    record["condition_signal"] = match.condition_signal;
    if (!match.kind.empty())
        record["atc_kind"] = match.kind;
    return record;
}

std::string _entry_drug_class(const Json& entry) {
    const auto atc = entry.find("atc_code");
    const std::string code = atc == entry.end() ? std::string() : _normalize_atc(*atc);
    return code.empty() ? std::string() : std::string(match_atc(code).drug_class);
}

}  // namespace ovra::drug_master
