#include <gtest/gtest.h>

#include "app/disclosure/analyzer_evidence.h"

using namespace ovra::disclosure;

namespace {
struct Case {
    const char* text;
    bool want;
};
}  // namespace

TEST(EvidenceTests, PharmacyAdministrativeFollowup) {
    EXPECT_TRUE(is_pharmacy("온누리약국"));
    EXPECT_TRUE(is_pharmacy("약국 본점"));
    EXPECT_FALSE(is_pharmacy("온누리 약 국"));
    EXPECT_FALSE(is_pharmacy(""));

    for (const Case& c : {Case{"", false}, Case{"환자관리료", true}, Case{"야간가산", true}, Case{"수가코드", true},
                          Case{"소독", true}, Case{"흉부 CT", false}})
        EXPECT_EQ(is_administrative_evidence(c.text), c.want) << c.text;

    for (const Case& c : {Case{"창상 수술후처치(중)", true}, Case{"[수술 후 처치] 단순", true},
                          Case{"수술후 처치", false}, Case{"수술 후처치", false}, Case{"", false}})
        EXPECT_EQ(is_non_surgical_followup_evidence(c.text), c.want) << c.text;
}

TEST(EvidenceTests, MaterialCostIgnoresCaseOfEnglishNamesOnly) {
    for (const Case& c : {Case{"Polypectomy snare", true}, Case{"biopsy Forceps", true}, Case{"SNARE", true},
                          Case{"치료재료비용", true}, Case{"절삭기류(일회용)", true}, Case{"치료 재료비용", false},
                          Case{"snar e", false}, Case{"", false},
                          // Letters whose upper case is ASCII count as well: ſ is S, ﬀ is FF (FFORCEPS).
                          Case{"ſnare 올가미", true}, Case{"ﬀorceps", true}, Case{"겸자 forceps", true}})
        EXPECT_EQ(is_material_cost_evidence(c.text), c.want) << c.text;
}

TEST(EvidenceTests, MinorNonSurgicalAfterSeparators) {
    for (const Case& c : {Case{"인두이물제거술", true}, Case{" [인두-이물] 제거술(간단)", true},
                          Case{"{인두}_이물/제거.술:", true}, Case{"\u3000인두 이물 제거술", true},
                          Case{"후인두이물제거술", false}, Case{"1 인두이물제거술", false}, Case{"", false}})
        EXPECT_EQ(is_minor_non_surgical_evidence(c.text), c.want) << c.text;
}

TEST(EvidenceTests, ExamEvidenceName) {
    for (const Case& c : {
             Case{"흉부 mri", true},
             Case{"초음파 재료대", false},
             Case{"복부CT(조영제)", true},
             Case{"뇌MRA", true},
             Case{"PET-CT", true},
             Case{"흉부 X-ray 2매", true},
             Case{"흉부xray", true},
             Case{"CT2회", true},
             Case{"ACT 검사", false},
             Case{"CTA", false},
             Case{"PETs", false},
             Case{"심전도", false},
             Case{"심전도검사", true},
             Case{"상부위장관 내시경", true},
             Case{"내시경 소독료", false},
             Case{"", false},
         })
        EXPECT_EQ(is_exam_evidence_name(c.text), c.want) << c.text;
}

TEST(EvidenceTests, ExamAcronymMatching) {
    struct AcronymCase {
        const char* text;
        const char* acronym;
        bool want;
    } cases[] = {
        {"X - RAY", "X-ray", true}, {"X--RAY", "X-ray", false}, {"x ray", "Xray", true},
        {"XRAY", " xray ", true},   {"X-RAYS", "X-ray", false}, {"흉부X-RAY촬영", "X-ray", true},
        {"1X-ray", "X-ray", true},  {"aX-ray", "X-ray", false}, {"ct", " CT ", true},
        {"a+b", "a+b", true},       {"xa+b", "a+b", false},     {"CT", "", false},
        {"", "CT", false},          {"CT", "   ", false},       {"M.R.I", "MRI", false},
    };
    for (const AcronymCase& c : cases)
        EXPECT_EQ(_matches_exam_acronym(c.text, c.acronym), c.want) << c.text << " / " << c.acronym;
}

// The examination test asks every acronym at once; it must agree with asking them one by one.
TEST(EvidenceTests, ExamNameAgreesWithAcronymByAcronym) {
    const char* texts[] = {"흉부 mri", "Xray촬영", "x - ray", "PETCT",   "pet/ct", "MRA-뇌",    "ctl",
                           "CT.",      "ACTUAL",   "X--RAY",  "흉부X선", "mr i",   "PET관리료", "spect"};
    for (const char* text : texts) {
        bool by_one = false;
        for (const char* acronym : {"CT", "MRI", "MRA", "PET", "X-ray", "Xray"})
            by_one = by_one || _matches_exam_acronym(text, acronym);
        EXPECT_EQ(is_exam_evidence_name(text), by_one && !is_administrative_evidence(text)) << text;
    }
}
