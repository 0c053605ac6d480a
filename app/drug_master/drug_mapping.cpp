#include "app/drug_master/drug_mapping.h"

#include <string>

#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/drug_master/drug_atc_catalog.h"
#include "app/drug_master/official_drug_master.h"

namespace ovra::drug_master {

// clang-format off
const std::vector<DrugMappingRow> DRUG_MAPPING = {
    {{"암로디핀", "아모디핀", "발사르탄", "로사르탄", "텔미사르탄", "칸데사르탄", "라미프릴", "페린도프릴"},
     "고혈압", "C09", "항고혈압제", "medium", false},
    {{"메트포르민", "시타글립틴", "엠파글리플로진", "글리메피리드", "다파글리플로진", "리나글립틴", "삭사글립틴", "빌다글립틴"},
     "당뇨", "A10", "당뇨약", "medium", false},
    {{"아토르바스타틴", "로수바스타틴", "심바스타틴", "피타바스타틴", "프라바스타틴", "플루바스타틴"},
     "고지혈증", "C10AA", "스타틴", "medium", false},
    {{"레보티록신", "신지로이드", "씬지로이드"},
     "갑상선기능저하", "H03AA", "갑상선약(저하)", "medium", false},
    {{"메티마졸", "안티록솔", "프로필티오우라실"},
     "갑상선기능항진", "H03BB", "갑상선약(항진)", "medium", false},
    {{"아스피린", "클로피도그렐", "티카그렐러", "프라수그렐"},
     "혈전예방/심혈관위험", "B01AC", "항혈소판제", "medium", false},
    {{"와파린", "리바록사반", "아픽사반", "다비가트란", "에독사반"},
     "항응고", "B01AA", "항응고제", "medium", false},
    {{"알렌드로네이트", "리세드로네이트", "이반드로네이트", "졸레드론산"},
     "골다공증", "M05BA", "골다공증약", "medium", false},
    {{"알로푸리놀", "페북소스타트"},
     "통풍", "M04AA", "통풍약", "medium", false},
    {{"에스시탈로프람", "렉사프로", "시탈로프람", "설트랄린", "졸로프트", "플루옥세틴", "프로작", "플루복사민", "루복스", "파록세틴"},
     "우울/불안(SSRI)", "N06AB", "SSRI", "high", false},
    {{"벤라팍신", "이펙사", "듀록세틴", "심발타", "미르타자핀", "레메론", "트라조돈", "데지렐", "부프로피온", "웰부트린", "아고멜라틴", "보티옥세틴", "브린텔릭스"},
     "우울장애(기타항우울)", "N06AX", "기타항우울제", "high", false},
    {{"알프라졸람", "자낙스", "로라제팜", "아티반", "디아제팜", "발리움", "클로나제팜", "리보트릴", "에티졸람", "브로마제팜", "클로르디아제폭시드"},
     "불안/공황장애(벤조)", "N05BA", "벤조디아제핀", "high", false},
    {{"올란자핀", "자이프렉사", "퀘티아핀", "세로켈", "아리피프라졸", "아빌리파이", "리스페리돈", "리스페달", "팔리페리돈", "인베가", "클로자핀", "클로자릴", "루라시돈", "아미설프라이드", "지프라시돈"},
     "정신증/조울증(비정형)", "N05AX", "비정형항정신병약", "high", false},
    {{"할로페리돌", "할돌", "클로르프로마진", "소라진", "레보메프로마진", "페르페나진", "플루페나진", "티오리다진"},
     "정신증(정형)", "N05AA", "정형항정신병약", "high", false},
    {{"탄산리튬", "리튬", "발프로산", "발프로에이트", "데파킨", "라모트리진", "라믹탈", "카바마제핀", "테그레톨", "옥스카바제핀", "트리렙탈"},
     "양극성장애/기분안정", "N03AX", "기분안정제", "high", false},
    {{"프로프라놀롤", "인데랄"},
     "공황/사회불안(β차단제)", "C07AB", "베타차단제", "medium", false},
    {{"졸피뎀", "스틸녹스", "조피클론", "에스조피클론", "트리아졸람", "할시온", "수보렉산트", "벨솜라", "렘보렉산트"},
     "불면증", "N05CF", "수면제", "high", false},
    {{"메틸페니데이트", "리탈린", "콘서타", "페니드", "메디키넷", "아토목세틴", "스트라테라", "리스덱삼페타민", "비반스"},
     "ADHD", "N06BA", "ADHD치료제", "high", false},
    {{"도네페질", "아리셉트", "메만틴", "에빅사", "리바스티그민", "엑셀론", "갈란타민", "레미닐"},
     "인지장애/치매", "N06D", "항치매제", "high", false},
    {{"옴니파크", "가도부트롤", "이오파미돌", "이오헥솔", "이오베르솔"},
     std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
};
// clang-format on

namespace {

constexpr const char* kLabelKeys[] = {"estimated_condition", "atc_code", "drug_class", "clinical_significance"};

Json label(const std::optional<std::string_view>& value) {
    return value ? Json(*value) : Json();
}

Json copy_keys(const Json& from, std::initializer_list<const char*> keys) {
    Json record = Json::object();
    for (const char* key : keys) {
        auto it = from.find(key);
        record[key] = it == from.end() ? Json() : *it;
    }
    return record;
}

}  // namespace

Json lookup_drug(const Json& drug_name) {
    return lookup_drug(drug_name, official_drug_master());
}

Json lookup_drug(const Json& drug_name, OfficialDrugMaster& master) {
    const std::string name = common::strip(common::text_form(drug_name));

    const Json master_match = master.lookup_drug_text(name);
    if (!master_match.empty())
        return copy_keys(master_match, {"estimated_condition", "atc_code", "drug_class", "clinical_significance",
                                        "source", "matched_keyword"});

    for (const auto& row : DRUG_MAPPING) {
        bool found = false;
        for (std::string_view keyword : row.keywords)
            found = found || name.find(keyword) != std::string::npos;
        if (!found)
            continue;
        Json record = Json::object();
        if (row.skip)
            record["skip"] = true;
        record["estimated_condition"] = label(row.estimated_condition);
        record["atc_code"] = label(row.atc_code);
        record["drug_class"] = label(row.drug_class);
        record["clinical_significance"] = label(row.clinical_significance);
        return record;
    }

    const Json catalog_match = catalog::lookup_drug_text(name);
    if (!catalog_match.empty())
        return copy_keys(catalog_match, {"estimated_condition", "atc_code", "drug_class", "clinical_significance"});

    Json none = Json::object();
    for (const char* key : kLabelKeys)
        none[key] = nullptr;
    return none;
}

}  // namespace ovra::drug_master
