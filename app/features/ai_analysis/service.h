#pragma once
// Medical-history indicators for the AI analysis (disease timeline, drug history, summary,
// dialysis signal, risk level) and the one saved AI result per customer. Every collaborator
// comes in as an argument: the service keeps no state, no logger and no files of its own.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "app/common/json.h"

namespace ovra::features::ai_analysis {

namespace fs = std::filesystem;

// --- keyword tables
extern const std::array<std::string_view, 6> _TRADITIONAL_MEDICINE_KEYWORDS;
extern const std::array<std::string_view, 19> _NON_DRUG_PATTERNS;
extern const std::string_view _NON_DRUG_BRACKET_RE;
extern const std::array<std::string_view, 28> _DRUG_UNIT_KEYWORDS;
extern const std::array<std::string_view, 2> _DIALYSIS_KCD_CODES;
extern const std::array<std::string_view, 7> _DIALYSIS_KEYWORDS;

inline constexpr std::string_view DIALYSIS_SIGNAL = "말기신부전/투석";

using Logger = std::shared_ptr<spdlog::logger>;
using KoreanMedicineTest = std::function<bool(const Json& hospital_name)>;
using RecurrenceDecision = std::function<std::string(long long total_visits, long long recent_12m_visits,
                                                     long long span_months, std::optional<double> recurrence_interval)>;
using DrugNameTest = std::function<bool(const Json& name)>;
using DrugLookup = std::function<Json(const Json& drug_name)>;
using TimelineParser = std::function<Json(const Json& basic_rows, const std::string& reference_date)>;
using DrugHistoryParser = std::function<Json(const Json& detail_rows)>;

// --- classifiers
// True when the hospital name holds a traditional-medicine keyword (exact characters).
bool is_korean_medicine(const Json& hospital_name);
// 코드명이 실제 약제인지 판별한다.
bool is_drug_code_name(const Json& name);
// KCD별 방문 빈도와 기간으로 재발/만성 패턴을 분류한다.
std::string decide_recurrence_pattern(long long total_visits, long long recent_12m_visits, long long span_months,
                                      std::optional<double> recurrence_interval);

// --- indicators
// 기본진료내역에서 KCD별 시계열과 파생 지표를 계산한다.
Json parse_disease_timeline(const Json& basic_rows, const std::string& reference_date,
                            const KoreanMedicineTest& is_korean_medicine,
                            const RecurrenceDecision& decide_recurrence_pattern, const Logger& logger = nullptr);
// 세부진료내역에서 장기복용 약제 이력을 계산한다.
Json parse_drug_history(const Json& detail_rows, const DrugNameTest& is_drug_code_name, const DrugLookup& lookup_drug,
                        const Logger& logger = nullptr);
// 심평원 파생 데이터에서 보험 인수 불가 신호를 감지한다.
Json detect_uninsurable_signals(const Json& disease_timeline, const Json& drug_history, const Json& detail_rows,
                                const std::optional<std::string>& reference_date = std::nullopt);
// 진료기록 종합 요약 산출.
Json compute_summary(const Json& basic_rows, const Json& detail_rows, const Json& disease_timeline,
                     const Json& drug_history, const std::optional<std::string>& reference_date = std::nullopt);
// The surgery lines of the detail rows by their tier, [{"tier", "count"}] in tier order; lines
// without a tier are left out.
Json surgery_tier_counts(const Json& detail_rows);
// 진료기록 요약에서 AI 분석용 위험도와 위험요인을 분류한다.
Json compute_risk_level(const Json& summary);
// AI 프롬프트 생성용 진료기록 파생 지표 계산.
Json compute_medical_ai_stats(const Json& basic_rows, const Json& detail_rows,
                              const std::optional<std::string>& reference_date,
                              const TimelineParser& parse_disease_timeline,
                              const DrugHistoryParser& parse_drug_history);

// --- saved AI results ("ai_analysis.json" in each customer's folder)
inline constexpr const char* AI_ANALYSIS_FILE_NAME = "ai_analysis.json";

using CustomerStorageDir = std::function<fs::path(const Json& customer_code)>;
using CustomersSource = std::function<Json()>;
using AnalysisFilePath = std::function<fs::path(const Json& customer_code)>;
using JsonWriter = std::function<void(const fs::path& path, const Json& data)>;
using SessionsListing = std::function<Json()>;

fs::path ai_analysis_file(const Json& customer_code, const CustomerStorageDir& customer_storage_dir);
// Stores the result for the customer and returns the listing afterwards. Raises ValueError
// "저장할 고객 코드가 없습니다." for an empty or unusable code, then "저장할 AI 분석 결과가
// 올바르지 않습니다." for a result that is not an object.
Json save_ai_analysis_session(const Json& customer_code, const Json& ai_result, const CustomersSource& get_customers,
                              const AnalysisFilePath& ai_analysis_file, const JsonWriter& write_json,
                              const SessionsListing& get_ai_analysis_sessions);
// Every customer's saved result, newest "saved_at" first.
Json get_ai_analysis_sessions(const fs::path& test_db_dir);
// The customer's saved result, or null.
Json get_ai_analysis_session(const Json& customer_code, const AnalysisFilePath& ai_analysis_file);

}  // namespace ovra::features::ai_analysis
