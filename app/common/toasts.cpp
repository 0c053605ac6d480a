#include "app/common/toasts.h"

#include <unordered_map>

#include "app/common/errors.h"

namespace ovra::common {

const std::array<ToastMessage, 132> TOAST_MESSAGES = {{
    {"dashboard.load_failed", "영업 현황 로딩 실패: {detail}"},
    {"customers.load_failed", "고객 목록 로딩 실패: {detail}"},
    {"customer_status.load_failed", "고객 현황 로딩 실패: {detail}"},
    {"customer_history.load_failed", "고객 히스토리 로딩 실패: {detail}"},
    {"schedules.load_failed", "일정 로딩 실패: {detail}"},
    {"activities.load_failed", "영업활동 로딩 실패: {detail}"},
    {"records.load_failed", "진료기록 로딩 실패: {detail}"},
    {"records.tabs_lite_failed", "진료기록 목록 로딩 실패: {detail}"},
    {"insurance.workspace.load_failed", "보장분석 로딩 실패: {detail}"},
    {"integrated.workspace.load_failed", "통합 분석 로딩 실패: {detail}"},
    {"settings.load_failed", "앱 설정 로딩 실패: {detail}"},
    {"browser_login.load_failed", "로그인 정보 로딩 실패: {detail}"},
    {"google_calendar.status_load_failed", "Google Calendar 상태 로딩 실패: {detail}"},
    {"announcements.load_failed", "공지사항 로딩 실패: {detail}"},
    {"pams.load_failed", "실적 데이터 로딩 실패: {detail}"},
    {"pams.collect_failed", "실적 수집 실패: {detail}"},
    {"customer.added", "{name} 고객을 등록했습니다."},
    {"customer.add_failed", "고객 등록 실패: {error}"},
    {"customer.updated", "고객 정보를 수정했습니다."},
    {"customer.update_failed", "고객 수정 실패: {error}"},
    {"customer.deleted", "고객을 삭제했습니다."},
    {"customer.not_found", "고객을 찾을 수 없습니다."},
    {"customer_anniversaries.saved", "기념일을 저장했습니다."},
    {"customer_anniversaries.save_failed", "기념일 저장 실패: {error}"},
    {"customer_anniversaries.load_failed", "기념일 로드 실패: {detail}"},
    {"customer_anniversaries.invalid_code", "유효하지 않은 고객 코드입니다."},
    {"customer_anniversaries.calendar_sync_failed", "캘린더 동기화 실패: {error}"},
    {"schedule.added", "일정을 등록했습니다."},
    {"schedule.add_failed", "일정 등록 실패: {error}"},
    {"schedule.updated", "일정을 수정했습니다."},
    {"schedule.update_failed", "일정 수정 실패: {error}"},
    {"schedule.deleted", "일정을 삭제했습니다."},
    {"schedule.not_found", "일정을 찾을 수 없습니다."},
    {"schedule.calendar_sync_failed", "캘린더 동기화 실패: {error}"},
    {"activity.added", "영업활동을 등록했습니다."},
    {"activity.add_failed", "영업활동 등록 실패: {error}"},
    {"activity.updated", "영업활동을 수정했습니다."},
    {"activity.update_failed", "영업활동 수정 실패: {error}"},
    {"activity.deleted", "영업활동을 삭제했습니다."},
    {"activity.not_found", "영업활동을 찾을 수 없습니다."},
    {"insurance.pdf_loaded", "KB 보장분석 PDF를 불러왔습니다."},
    {"insurance.pdf_upload_failed", "KB 보장분석 PDF 업로드 실패: {error}"},
    {"insurance.loading", "KB 보장분석 PDF를 분석하는 중입니다..."},
    {"insurance.snapshot_deleted", "보장 분석 결과를 삭제했습니다."},
    {"insurance.snapshot_file_kept", "고객 폴더의 보장분석 파일은 남아 그 파일에서 읽은 결과를 보여 줍니다."},
    {"insurance.snapshot_not_found", "삭제할 분석 결과를 찾을 수 없습니다."},
    {"insurance.snapshot_delete_failed", "보장 분석 결과 삭제 실패: {error}"},
    {"insurance.snapshots_deleted", "보장 분석 결과 {count}건을 삭제했습니다."},
    {"insurance.snapshots_delete_failed", "보장 분석 결과 전체 삭제 실패: {error}"},
    {"insurance.session_saved", "보장 분석 결과를 기존 고객과 연결했습니다."},
    {"insurance.session_save_failed", "보장 분석 저장 실패: {error}"},
    {"insurance.invalid_upload_payload", "업로드 데이터 형식이 올바르지 않습니다."},
    {"integrated.session_created", "새 통합 분석 세션을 만들었습니다."},
    {"integrated.session_create_failed", "새 세션 생성 실패: {error}"},
    {"integrated.customer_session_created", "고객 미연동 통합 분석 세션을 생성했습니다."},
    {"integrated.customer_session_create_failed", "고객 미연동 통합 분석 세션 생성 실패: {error}"},
    {"integrated.files_uploaded", "{count}개 파일을 업로드했습니다."},
    {"integrated.file_upload_failed", "파일 업로드 실패: {error}"},
    {"integrated.analysis_completed", "통합 분석을 완료했습니다."},
    {"integrated.analysis_failed", "통합 분석 실패: {error}"},
    {"integrated.saved_to_customer", "통합 분석 결과를 고객과 연결했습니다."},
    {"integrated.save_failed", "통합 분석 저장 실패: {error}"},
    {"integrated.session_deleted", "통합 분석 세션을 삭제했습니다."},
    {"integrated.session_not_found", "삭제할 세션을 찾을 수 없습니다."},
    {"integrated.session_delete_failed", "통합 분석 세션 삭제 실패: {error}"},
    {"integrated.sessions_deleted", "통합 분석 세션 {count}건을 삭제했습니다."},
    {"integrated.sessions_delete_failed", "통합 분석 세션 전체 삭제 실패: {error}"},
    {"browser_login.saved", "{site_name} 로그인 정보를 저장했습니다."},
    {"browser_login.save_failed", "로그인 정보 저장 실패: {error}"},
    {"browser_login.deleted", "{site_name} 로그인 정보를 삭제했습니다."},
    {"browser_login.none_to_delete", "삭제할 로그인 정보가 없습니다."},
    {"browser_login.delete_failed", "로그인 정보 삭제 실패: {error}"},
    {"settings.saved", "설정을 저장했습니다."},
    {"settings.save_failed", "설정 저장 실패: {error}"},
    {"settings.encryption_enabled", "로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다."},
    {"settings.encryption_disabled", "로컬 데이터 암호화를 해제했습니다. 기존 데이터를 평문으로 전환했습니다."},
    {"settings.encryption_partial",
     "저장형식 전환 중 {failed}건을 변환하지 못했습니다. 다른 Windows 계정·PC에서 암호화된 파일일 수 있습니다(원본은 "
     "보존됨)."},
    {"settings.encryption_apply_failed", "저장형식 전환 실패: {error}"},
    {"settings.encryption_in_progress", "이전 저장형식 전환이 아직 진행 중입니다. 완료 후 다시 시도해 주세요."},
    {"settings.customer_data_root_in_progress", "고객 데이터 폴더를 바꾸는 중입니다. 완료 후 다시 시도해 주세요."},
    {"settings.customer_data_root_failed",
     "고객 데이터 폴더를 바꾸지 못했습니다. 새 폴더의 진료기록 파일을 변환하지 못했습니다: {error}"},
    {"settings.diagnostics_started", "진단 자료를 수집하고 있습니다. 잠시만 기다려 주세요..."},
    {"settings.diagnostics_done", "진단 자료를 바탕화면에 저장했습니다: {name} ({size}KB)"},
    {"settings.diagnostics_failed", "진단 자료 생성 실패: {error}"},
    {"settings.migration_failed", "구버전 데이터 가져오기 실패: {detail}"},
    {"privacy.cleanup_completed", "개인정보/캐시 정리 완료: 파일 {files}개, 폴더 {dirs}개"},
    {"privacy.cleanup_failed", "개인정보/캐시 정리 실패: {error}"},
    {"google_calendar.synced", "Google Calendar 일정을 다시 불러왔습니다. 신규 {imported}건, 갱신 {updated}건"},
    {"google_calendar.sync_reload_failed", "Google Calendar 다시 불러오기 실패: {error}"},
    {"google_calendar.range_sync_failed", "Google Calendar 일정 동기화 실패: {error}"},
    {"google_calendar.month_sync_failed", "Google Calendar 월별 일정 동기화 실패: {error}"},
    {"csv.exported", "CSV 내보내기 완료: {dest_path}"},
    {"csv.export_failed", "내보내기 실패: {error}"},
    {"pdf.preview_failed", "PDF 미리보기 열기 실패: {error}"},
    {"customer_file.deleted", "파일을 삭제했습니다."},
    {"customer_file.not_found", "삭제할 파일을 찾을 수 없습니다."},
    {"customer_file.delete_failed", "파일 삭제 실패: {error}"},
    {"customer_files.deleted_selected", "선택한 파일 {count}건을 삭제했습니다."},
    {"customer_files.delete_selected_failed", "선택 삭제 실패: {error}"},
    {"customer_files.deleted_all", "고객 파일 {count}건을 모두 삭제했습니다."},
    {"customer_files.none_to_delete", "삭제할 파일이 없습니다."},
    {"customer_files.delete_all_failed", "전체 삭제 실패: {error}"},
    {"customer_files.save_customer_first", "고객을 먼저 저장한 뒤 파일을 가져오세요."},
    {"customer_files.enter_customer_name", "파일을 가져오려면 고객 이름을 먼저 입력해 주세요."},
    {"customer_files.csv_copy_failed", "CSV 복사 실패: {error}"},
    {"customer_files.copy_failed", "{file} 복사 실패: {error}"},
    {"customer_files.extract_save_failed", "추출 결과 저장 실패: {error}"},
    {"customer_files.pdf_extract_failed",
     "{file} PDF에서 표 데이터를 추출하지 못했습니다. 비밀번호 또는 PDF 형식을 확인해 주세요."},
    {"customer_files.imported_csv_only", "{count}개 파일을 가져왔습니다.{suffix}"},
    {"customer_files.imported", "파일 {count}개를 가져왔습니다.{suffix}"},
    {"customer_files.imported_with_pdf_failures", "{count}개 파일을 가져왔습니다.{suffix}"},
    {"records.files_loaded", "진료 기록 파일을 불러왔습니다."},
    {"records.files_upload_failed", "진료 기록 파일 업로드 실패: {error}"},
    {"records.session_saved", "진료기록 임시 세션을 기존 고객과 연결했습니다."},
    {"records.session_save_failed", "진료기록 임시 세션 저장 실패: {error}"},
    {"records.temp_session_closed", "임시 진료기록 세션을 폐기했습니다."},
    {"records.temp_session_close_failed", "임시 세션 폐기 실패: {error}"},
    {"ai_analysis.load_failed", "AI 분석 결과 로딩 실패: {detail}"},
    {"ai_analysis.gemini_failed", "AI 분석 실패: {detail}"},
    {"ai_analysis.save_failed", "AI 분석 결과 저장 실패: {error}"},
    {"ai_analysis.stats_failed", "AI 통계 분석 실패: {detail}"},
    {"disclosure.analyze_done", "고지의무 분석을 완료했습니다."},
    {"disclosure.analyze_failed", "고지의무 분석 실패: {error}"},
    {"disclosure.stage1_refreshed", "고지의무 룰 결과를 갱신했습니다. AI 분석을 원하시면 재실행하세요."},
    {"disclosure.export_failed", "PDF 출력 실패: {error}"},
    {"disclosure.result_load_failed", "고지의무 분석 결과를 불러오지 못했습니다: {error}"},
    {"disclosure.file_dialog_failed", "파일 선택 중 오류가 발생했습니다: {error}"},
    {"disclosure.report_save_failed", "고지의무 리포트 저장 실패: {error}"},
    {"disclosure.report_saved",
     "고지의무 분석 레포트를 저장했습니다. PDF 파일은 [PDF 미리보기 · 저장]에서 만들 수 있습니다."},
    {"main_window.pdf_only", "PDF 파일만 업로드할 수 있습니다."},
    {"sandbox.launch_requested", "Windows Sandbox 실행을 요청했습니다."},
    {"sandbox.launch_failed", "Windows Sandbox 실행 실패: {error}"},
}};

namespace {

const std::unordered_map<std::string_view, std::string_view>& toast_index() {
    static const auto index = [] {
        std::unordered_map<std::string_view, std::string_view> map;
        for (const auto& entry : TOAST_MESSAGES) {
            map.emplace(entry.key, entry.text);
        }
        return map;
    }();
    return index;
}

std::string value_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return json_text(value);
}

}  // namespace

std::optional<std::string_view> toast_template(std::string_view key) {
    const auto& index = toast_index();
    auto it = index.find(key);
    if (it == index.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string toast_text(std::string_view key, const Json& values) {
    auto found = toast_template(key);
    if (!found) {
        throw KeyError("unknown toast key: " + std::string(key));
    }
    std::string_view text = *found;
    std::string out;
    out.reserve(text.size() + 32);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        size_t close = text.find('}', open + 1);
        out.append(text.substr(pos, open - pos));
        std::string name(text.substr(open + 1, close - open - 1));
        if (!values.is_object() || !values.contains(name)) {
            throw KeyError("missing toast value: " + name);
        }
        out += value_text(values.at(name));
        pos = close + 1;
    }
    return out;
}

}  // namespace ovra::common
