#pragma once
// The Stage1 analyzer's built-in medical vocabulary. Every code is "A" plus a KCD code
// without its point ("AI251" is I25.1), compared with codes in normalize_code's form.
// The tables are constant; only the hospital-match counters change (analyzer_hospital).

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/datetime.h"

namespace ovra::disclosure {

struct CodeLabel {
    std::string_view code;
    std::string_view label;
};

struct KeywordLabel {
    std::string_view keyword;
    std::string_view label;
};

struct DiseaseGroup {
    std::string_view key;
    std::string_view label;
    std::span<const std::string_view> codes;
    std::span<const std::string_view> drugs;  // lower case
};

struct ConfidenceRank {
    std::string_view confidence;
    int rank;
};

// --- disease codes of the chronic and critical tests

inline constexpr std::array<CodeLabel, 7> CHRONIC_CODES = {{
    {"AE785", "고지질혈증"},
    {"AE119", "2형 당뇨병"},
    {"AE109", "1형 당뇨병"},
    {"AE149", "당뇨"},
    {"AE139", "당뇨"},
    {"AN185", "만성 콩팥병(5기)"},
    {"AN189", "만성 콩팥병"},
}};

inline constexpr std::array<CodeLabel, 12> CRITICAL_CODES = {{
    {"AI251", "만성 허혈성 심장질환(협심증)"},
    {"AI259", "만성 허혈성 심장질환, 상세불명"},
    {"AI219", "급성 심근경색증"},
    {"AI350", "대동맥판 협착"},
    {"AI489", "심방세동 및 심방조동"},
    {"AK746", "기타 및 상세불명의 간경변증"},
    {"AK743", "원발성 담즙성 간경변증"},
    {"AI609", "뇌출혈, 상세불명"},
    {"AI639", "뇌경색증, 상세불명"},
    {"AI64", "뇌졸중"},
    {"AN185", "만성 콩팥병(5기)"},
    {"AN189", "만성 콩팥병, 상세불명"},
}};

inline constexpr std::array<std::string_view, 1> CRITICAL_PREFIXES = {"AC"};

inline constexpr std::array<std::string_view, 11> CRITICAL_KEYWORDS = {
    "암", "악성", "악성신생물", "악성 신생물", "심근경색", "협심증", "판막", "간경화", "뇌졸중", "뇌출혈", "뇌경색",
};

// --- disease groups with their characteristic drugs

inline constexpr std::array<std::string_view, 10> DISEASE_GROUP_CARDIAC_CODES = {
    "AI251", "AI259", "AI219", "AI110", "AI489", "AI499", "AI509", "AI350", "AR074", "AR100",
};
inline constexpr std::array<std::string_view, 8> DISEASE_GROUP_CARDIAC_DRUGS = {
    "bisoprolol",    "atorvastatin", "clopidogrel", "trimetazidine",
    "nitroglycerin", "aspirin",      "propranolol", "amlodipine",
};
inline constexpr std::array<std::string_view, 11> DISEASE_GROUP_LIVER_CODES = {
    "AK760", "AK769", "AR945", "AK7688", "AK738", "AK759", "AK719", "AR931", "AK746", "AK743", "AB349",
};
inline constexpr std::array<std::string_view, 5> DISEASE_GROUP_LIVER_DRUGS = {
    "ursodeoxycholic", "biphenyl dimethyl", "adenine", "silymarin", "udca",
};
inline constexpr std::array<std::string_view, 5> DISEASE_GROUP_BURN_CODES = {
    "AT310", "AT222", "AT2422", "AT2223", "AT2323",
};
inline constexpr std::array<std::string_view, 3> DISEASE_GROUP_BURN_DRUGS = {"sevoflurane", "propofol", "fentanyl"};

inline constexpr std::array<DiseaseGroup, 3> DISEASE_GROUPS = {{
    {"cardiac", "심장질환군", DISEASE_GROUP_CARDIAC_CODES, DISEASE_GROUP_CARDIAC_DRUGS},
    {"liver", "간질환군", DISEASE_GROUP_LIVER_CODES, DISEASE_GROUP_LIVER_DRUGS},
    {"burn", "화상/외상군", DISEASE_GROUP_BURN_CODES, DISEASE_GROUP_BURN_DRUGS},
}};

// --- drugs that betray a surgery (anaesthetics) or an examination (contrast agents)

inline constexpr std::array<std::string_view, 5> SURGERY_EVIDENCE_DRUGS = {
    "sevoflurane", "propofol", "fentanyl", "rocuronium", "atracurium",
};
inline constexpr std::array<std::string_view, 4> EXAM_EVIDENCE_DRUGS = {"iohexol", "ioversol", "iopamidol",
                                                                        "iodixanol"};

// First step of drug classification: the first key the lower-cased drug text contains.
inline constexpr std::array<KeywordLabel, 43> DRUG_DISEASE_MAP = {{
    {"bisoprolol", "심부전/협심증/부정맥"},
    {"atorvastatin", "고지혈증/동맥경화"},
    {"nitroglycerin", "협심증(응급)"},
    {"clopidogrel", "관상동맥 혈전예방"},
    {"trimetazidine", "협심증 보조치료"},
    {"amlodipine", "고혈압/협심증"},
    {"losartan", "고혈압"},
    {"metformin", "당뇨"},
    {"glimepiride", "당뇨"},
    {"rosuvastatin", "고지혈증"},
    {"aspirin", "혈전예방"},
    {"omeprazole", "위산억제"},
    {"esomeprazole", "위산억제"},
    {"rebamipide", "위점막보호"},
    {"udca", "간보호(담즙산)"},
    {"ursodeoxycholic", "간보호(담즙산)"},
    {"silymarin", "간보호"},
    {"biphenyl dimethyl dicarboxylate", "간보호(DDB)"},
    {"tamsulosin", "전립선비대증"},
    {"dutasteride", "전립선비대증"},
    {"dexibuprofen", "소염진통"},
    {"loxoprofen", "소염진통"},
    {"acetaminophen", "해열진통"},
    {"amoxicillin", "항생제"},
    {"cefdinir", "항생제"},
    {"montelukast", "천식/비염"},
    {"fluticasone", "천식(흡입)"},
    {"bepotastine", "알레르기"},
    {"chlorpheniramine", "알레르기"},
    {"bromazepam", "불안/수면"},
    {"flunitrazepam", "수면"},
    {"triazolam", "수면"},
    {"zolpidem", "수면"},
    {"alprazolam", "불안/공황장애"},
    {"lorazepam", "불안/수면"},
    {"diazepam", "불안/근이완"},
    {"fluoxetine", "우울/불안"},
    {"escitalopram", "우울/불안"},
    {"sertraline", "우울/불안"},
    {"paroxetine", "우울/불안"},
    {"trazodone", "우울/수면"},
    {"phentermine", "비만(식욕억제)"},
    {"eperisone", "근이완(근골격통증)"},
}};

// --- keyword lists for the code names of detail lines

inline constexpr std::array<std::string_view, 29> SURGERY_KEYWORDS = {
    "수술",   "절제",   "절개",     "적출",     "봉합",   "절단",   "성형술", "고정술", "제거술",   "소작술",
    "결찰술", "쇄석술", "폴립절제", "용종절제", "복강경", "삽입술", "치환술", "유화술", "중재술",   "확장술",
    "교정술", "재건술", "이식술",   "문합술",   "박리술", "감압술", "절골술", "소파술", "가피절제",
};

inline constexpr std::array<std::string_view, 16> EXAM_KEYWORDS = {
    "조영", "내시경", "생검", "조직검사",   "조직병리", "초음파",     "심도자",     "촬영",
    "투시", "천자",   "흡인", "전산화단층", "자기공명", "심전도검사", "결장경검사", "면역조직(세포)화학검사",
};

inline constexpr std::array<std::string_view, 6> EXAM_ACRONYM_KEYWORDS = {"CT", "MRI", "MRA", "PET", "X-ray", "Xray"};

inline constexpr std::array<std::string_view, 8> ADMIN_EVIDENCE_KEYWORDS = {
    "세척", "소독", "소독료", "관리료", "재료대", "환자관리료", "가산", "수가",
};

inline constexpr std::array<std::string_view, 4> MATERIAL_COST_KEYWORDS = {"치료재료비용", "절삭기류", "SNARE",
                                                                           "FORCEPS"};

inline constexpr std::array<std::string_view, 2> NON_SURGICAL_FOLLOWUP_KEYWORDS = {"수술후처치", "수술 후 처치"};

inline constexpr std::array<std::string_view, 1> PHARMACY_KEYWORDS = {"약국"};

inline constexpr std::array<std::string_view, 10> REVIEW_EXAM_TERMS = {
    "병리", "세포병리", "조직", "생검", "근전도", "신경전도", "뇌파", "방광경", "후두경", "비인강경",
};

inline constexpr std::array<std::string_view, 6> _INPATIENT_ROOM = {
    "입원료", "낮병동", "중환자실료", "격리실료", "상급병실료", "입원실료",
};

inline constexpr std::array<std::string_view, 4> _INPATIENT_ER_OBS = {
    "응급환자진료구역관찰료",
    "중증응급환자진료구역관찰료",
    "응급환자 진료구역 관찰료",
    "중증응급환자 진료구역 관찰료",
};

inline constexpr std::array<std::string_view, 12> _INPATIENT_MGMT = {
    "입원환자의약품관리료", "입원환자 의약품관리료", "입원환자조제",       "입원환자 조제",
    "입원환자식대",         "입원환자 식대",         "입원환자안전관리료", "입원환자 안전관리료",
    "입원환자비상진료",     "입원환자 비상진료",     "관리료-입원환자",    "관리료 -입원환자",
};

// --- ranks and labels

// The most conservative confidence of a surgery group wins.
inline constexpr std::array<ConfidenceRank, 5> _SURGERY_CONFIDENCE_RANK = {{
    {"high", 3},
    {"medium", 2},
    {"low", 1},
    {"unknown", 0},
    {"legacy", 0},
}};

inline constexpr std::string_view EXAM_SOURCE_PERFORMED = "performed_exam";
inline constexpr std::string_view EXAM_SOURCE_CONTRAST_DRUG = "contrast_drug_inferred";
inline constexpr std::string_view EXAM_SOURCE_NO_SIGNAL = "recommendation_signal_missing";

// Criteria under which conditions inferred from medication alone join the diseases.
inline constexpr std::array<std::string_view, 3> INFERRED_MEDICATION_CRITERIA_IDS = {
    "33155_general",
    "3n5_simple",
    "impaired_risk_medical",
};

// --- values fixed when the program starts; no analysis reads them as its reference date

extern const common::DateTime REFERENCE_DATE;
extern const std::string REFERENCE_DATE_STR;

// Whether `code` is one of the table's codes (exact, case-sensitive).
bool contains_code(std::span<const CodeLabel> table, std::string_view code);
// Whether one of the keywords occurs in `text` (plain, case-sensitive).
bool contains_any(std::string_view text, std::span<const std::string_view> keywords);

// contains_any for one fixed keyword list, for texts tested by the ten thousand: one pass
// over the text finds the places where some keyword's first two bytes stand.
class KeywordMatcher {
public:
    explicit KeywordMatcher(std::span<const std::string_view> keywords);
    bool found_in(std::string_view text) const;

private:
    struct Keyword {
        unsigned pair;  // its first two bytes, as 16 bits
        std::string_view text;
    };
    std::vector<Keyword> m_keywords;        // two bytes or more
    std::vector<std::string_view> m_short;  // shorter ones, searched plainly
    std::vector<bool> m_pairs;              // first two bytes of a keyword, as 16 bits
};

}  // namespace ovra::disclosure
