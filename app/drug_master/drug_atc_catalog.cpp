#include "app/drug_master/drug_atc_catalog.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/common/text_form.h"
#include "app/common/thread_memo.h"
#include "app/drug_master/drug_text.h"

namespace ovra::drug_master::catalog {

// clang-format off
const std::vector<DrugClassRule> DRUG_CLASS_RULES = {
    {"N05BA", "벤조디아제핀계 항불안제", "불안·공황(진정제)", "high",
     {"alprazolam", "diazepam", "lorazepam", "bromazepam", "clonazepam", "clobazam", "etizolam", "chlordiazepoxide", "mexazolam", "tofisopam", "알프라졸람", "디아제팜", "로라제팜", "브로마제팜", "클로나제팜", "클로바잠", "에티졸람", "멕사졸람", "스리반", "명인브로마제팜", "삼진디아제팜"}},
    {"N05CD", "벤조디아제핀계 수면제", "수면·진정", "high",
     {"triazolam", "flunitrazepam", "brotizolam", "midazolam", "트리아졸람", "플루니트라제팜", "브로티졸람", "미다졸람", "트리람", "루나팜"}},
    {"N05CF", "졸피뎀계 수면제", "수면·진정", "high",
     {"zolpidem", "zopiclone", "eszopiclone", "zaleplon", "졸피뎀", "조피클론", "에스조피클론"}},
    {"N05A", "항정신병제", "정신병·양극성 장애", "high",
     {"quetiapine", "olanzapine", "aripiprazole", "risperidone", "paliperidone", "amisulpride", "ziprasidone", "clozapine", "haloperidol", "chlorpromazine", "perphenazine", "levomepromazine", "blonanserin", "lurasidone", "쿠에티아핀", "올란자핀", "아리피프라졸", "리스페리돈", "팔리페리돈", "아미설프리드", "지프라시돈", "클로자핀", "할로페리돌", "클로르프로마진", "페르페나진"}},
    {"N06AB", "SSRI 항우울제", "우울·불안", "high",
     {"escitalopram", "citalopram", "sertraline", "fluoxetine", "paroxetine", "fluvoxamine", "에스시탈로프람", "시탈로프람", "설트랄린", "플루옥세틴", "파록세틴", "플루복사민"}},
    {"N06AA", "삼환계 항우울제", "우울·통증·수면", "high",
     {"amitriptyline", "nortriptyline", "clomipramine", "imipramine", "아미트리프틸린", "노르트립틸린", "클로미프라민", "이미프라민", "에트라빌", "에나폰"}},
    {"N06AX", "기타 항우울제", "우울·불안", "high",
     {"venlafaxine", "duloxetine", "desvenlafaxine", "mirtazapine", "bupropion", "trazodone", "vortioxetine", "milnacipran", "agomelatine", "tianeptine", "벤라팍신", "둘록세틴", "미르타자핀", "부프로피온", "트라조돈", "보티옥세틴", "밀나시프란", "티아넵틴"}},
    {"N03A", "항전간·기분조절제", "뇌전증·기분조절", "high",
     {"valproate", "valproic acid", "divalproex", "lithium", "lamotrigine", "carbamazepine", "oxcarbazepine", "topiramate", "levetiracetam", "pregabalin", "gabapentin", "발프로산", "발프로에이트", "리튬", "라모트리진", "카르바마제핀", "옥스카르바제핀", "토피라메이트", "레비티라세탐", "프레가발린", "가바펜틴"}},
    {"N06BA", "ADHD 치료제", "ADHD(주의력결핍)", "high",
     {"methylphenidate", "atomoxetine", "lisdexamfetamine", "modafinil", "메틸페니데이트", "아토목세틴", "리스덱삼페타민", "모다피닐", "콘서타", "메디키넷"}},
    {"N06D", "항치매제", "인지장애·치매", "high",
     {"donepezil", "rivastigmine", "galantamine", "memantine", "도네페질", "리바스티그민", "갈란타민", "메만틴"}},
    {"N02A", "마약성 진통제", "마약성 진통", "high",
     {"morphine", "oxycodone", "hydromorphone", "fentanyl", "tramadol", "tapentadol", "codeine", "buprenorphine", "pethidine", "meperidine", "nalbuphine", "모르핀", "옥시코돈", "히드로모르폰", "하이드로모르폰", "펜타닐", "트라마돌", "타펜타돌", "코데인", "부프레노르핀", "페치딘", "날부핀"}},
    {"L01", "항종양제(항암제)", "암 치료", "high",
     {"cyclophosphamide", "cisplatin", "carboplatin", "oxaliplatin", "paclitaxel", "docetaxel", "doxorubicin", "epirubicin", "etoposide", "irinotecan", "topotecan", "capecitabine", "gemcitabine", "imatinib", "gefitinib", "erlotinib", "sunitinib", "sorafenib", "rituximab", "trastuzumab", "bevacizumab", "pembrolizumab", "nivolumab", "시클로포스파미드", "시스플라틴", "카보플라틴", "옥살리플라틴", "파클리탁셀", "도세탁셀", "독소루비신", "에피루비신", "에토포시드", "이리노테칸", "카페시타빈", "젬시타빈", "이마티닙", "리툭시맙", "트라스투주맙", "베바시주맙", "펨브롤리주맙", "니볼루맙", "bleomycin", "mitomycin", "vincristine", "vinblastine", "vinorelbine", "fluorouracil", "cytarabine", "ifosfamide", "dacarbazine", "temozolomide", "pemetrexed", "fludarabine", "azacitidine", "bortezomib", "lenalidomide", "cetuximab", "osimertinib", "palbociclib", "olaparib", "블레오마이신", "마이토마이신", "빈크리스틴", "빈블라스틴", "비노렐빈", "플루오로우라실", "시타라빈", "이포스파미드", "다카르바진", "테모졸로미드", "페메트렉시드", "플루다라빈", "아자시티딘", "보르테조밉", "레날리도마이드", "세툭시맙", "오시머티닙", "팔보시클립", "올라파립"}},
    {"L04", "면역억제·생물학제제", "자가면역·이식 면역억제", "high",
     {"tacrolimus", "cyclosporine", "mycophenolate", "azathioprine", "methotrexate", "adalimumab", "infliximab", "etanercept", "ustekinumab", "secukinumab", "tocilizumab", "tofacitinib", "baricitinib", "upadacitinib", "abatacept", "타크로리무스", "사이클로스포린", "시클로스포린", "미코페놀레이트", "아자티오프린", "메토트렉세이트", "아달리무맙", "인플릭시맙", "에타너셉트", "우스테키누맙", "토실리주맙", "토파시티닙", "바리시티닙", "아바타셉트"}},
    {"L02", "호르몬 항암제", "암 치료(호르몬 요법)", "high",
     {"tamoxifen", "anastrozole", "letrozole", "exemestane", "fulvestrant", "bicalutamide", "enzalutamide", "abiraterone", "타목시펜", "아나스트로졸", "레트로졸", "엑세메스탄", "풀베스트란트", "비칼루타미드", "엔잘루타미드", "아비라테론"}},
    {"L02AE", "성선자극호르몬(GnRH) 작용제", "호르몬 억제 치료(적응증 확인 필요)", "high",
     {"leuprolide", "goserelin", "triptorelin", "류프로렐린", "고세렐린", "트립토렐린"}},
    {"J04A", "항결핵제", "결핵 치료·잠복결핵 예방(확인 필요)", "high",
     {"isoniazid", "rifampicin", "rifampin", "ethambutol", "pyrazinamide", "rifabutin", "이소니아지드", "리팜핀", "리팜피신", "에탐부톨", "피라진아미드", "리파부틴"}},
    {"J05A", "장기 항바이러스제", "장기 항바이러스 치료(적응증 확인 필요)", "high",
     {"entecavir", "tenofovir", "adefovir", "telbivudine", "dolutegravir", "bictegravir", "raltegravir", "emtricitabine", "abacavir", "엔테카비르", "테노포비르", "아데포비르", "텔비부딘", "돌루테그라비르", "빅테그라비르", "랄테그라비르", "엠트리시타빈", "아바카비르"}},
    {"B01AC", "항혈소판제", "혈전·심혈관 예방", "medium",
     {"aspirin", "clopidogrel", "ticagrelor", "prasugrel", "cilostazol", "sarpogrelate", "아스피린", "클로피도그렐", "티카그렐러", "프라수그렐", "실로스타졸", "사포그릴레이트"}},
    {"B01A", "항응고제", "항응고", "medium",
     {"warfarin", "rivaroxaban", "apixaban", "edoxaban", "dabigatran", "heparin", "enoxaparin", "와파린", "리바록사반", "아픽사반", "에독사반", "다비가트란", "헤파린", "에녹사파린"}},
    {"A10", "당뇨병용제", "당뇨병", "medium",
     {"metformin", "glimepiride", "gliclazide", "dapagliflozin", "empagliflozin", "linagliptin", "sitagliptin", "vildagliptin", "insulin", "semaglutide", "dulaglutide", "메트포르민", "글리메피리드", "글리클라지드", "다파글리플로진", "엠파글리플로진", "리나글립틴", "시타글립틴", "빌다글립틴", "인슐린", "세마글루티드", "둘라글루티드"}},
    {"C09", "RAAS차단 항고혈압제", "고혈압·심장", "medium",
     {"losartan", "valsartan", "telmisartan", "olmesartan", "candesartan", "irbesartan", "enalapril", "perindopril", "로사르탄", "발사르탄", "텔미사르탄", "올메사르탄", "칸데사르탄", "이르베사르탄", "에날라프릴", "페린도프릴"}},
    {"C10AA", "스타틴", "이상지질혈증·동맥경화", "medium",
     {"atorvastatin", "rosuvastatin", "simvastatin", "pravastatin", "pitavastatin", "fluvastatin", "아토르바스타틴", "로수바스타틴", "심바스타틴", "프라바스타틴", "피타바스타틴", "플루바스타틴"}},
};
// clang-format on

namespace {

// Keywords in normalised form, paired with the keyword as written; built once.
const std::vector<std::vector<std::pair<std::string, std::string_view>>>& normalized_keywords() {
    static const auto table = [] {
        std::vector<std::vector<std::pair<std::string, std::string_view>>> rows;
        rows.reserve(DRUG_CLASS_RULES.size());
        for (const auto& rule : DRUG_CLASS_RULES) {
            auto& row = rows.emplace_back();
            for (std::string_view keyword : rule.keywords)
                row.emplace_back(_normalize_text(Json(keyword)), keyword);
        }
        return rows;
    }();
    return table;
}

}  // namespace

std::string _normalize_text(const Json& value) {
    return fold_to_tokens(common::text_form(value), false);
}

namespace {

struct CatalogHit {
    std::size_t rule = 0;
    std::string_view written;  // the keyword as the rule spells it; empty for no hit
};

CatalogHit find_hit(const std::string& text) {
    const auto& keywords = normalized_keywords();
    for (size_t i = 0; i < DRUG_CLASS_RULES.size(); ++i) {
        for (const auto& [normalized, written] : keywords[i]) {
            if (!normalized.empty() && text.find(normalized) != std::string::npos)
                return {i, written};
        }
    }
    return {};
}

}  // namespace

Json lookup_drug_text(const Json& value) {
    const std::string text = _normalize_text(value);
    if (text.empty())
        return Json::object();
    // The rules are fixed; a person's lines ask about the same few texts again and again, so
    // the hits are remembered per thread, up to a bound.
    thread_local common::ThreadMemo<CatalogHit> remembered(4096);
    const CatalogHit& hit = remembered.get(text, [&] { return find_hit(text); });
    if (hit.written.empty())
        return Json::object();
    const DrugClassRule& rule = DRUG_CLASS_RULES[hit.rule];
    Json result = Json::object();
    result["estimated_condition"] = rule.estimated_condition;
    result["atc_code"] = rule.atc_code;
    result["drug_class"] = rule.drug_class;
    result["clinical_significance"] = rule.clinical_significance;
    result["matched_keyword"] = hit.written;
    return result;
}

Json catalog_summary() {
    Json summary = Json::array();
    for (const auto& rule : DRUG_CLASS_RULES) {
        Json record = Json::object();
        record["atc_code"] = rule.atc_code;
        record["drug_class"] = rule.drug_class;
        record["clinical_significance"] = rule.clinical_significance;
        record["keyword_count"] = rule.keywords.size();
        summary.push_back(std::move(record));
    }
    return summary;
}

}  // namespace ovra::drug_master::catalog
