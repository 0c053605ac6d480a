#include "app/main_window/window_rules.h"

#include <algorithm>

#include <QPainterPath>
#include <QPolygon>

#include "app/common/errors.h"
#include "app/common/text.h"

namespace ovra::main_window {

QRect initial_window_geometry(const std::optional<QRect>& available) {
    if (!available)
        return QRect(60, 40, DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
    const QRect& a = *available;
    // A screen smaller than the default window (a 1366x768 laptop) is given whole: the pages are
    // laid out for it, and a floor must never push the window past the screen's edge.
    const int w = a.width() < DEFAULT_WINDOW_WIDTH
                      ? a.width()
                      : std::max(1100, std::min(DEFAULT_WINDOW_WIDTH, static_cast<int>(a.width() * 0.86)));
    const int h = a.height() < DEFAULT_WINDOW_HEIGHT
                      ? a.height()
                      : std::max(720, std::min(DEFAULT_WINDOW_HEIGHT, static_cast<int>(a.height() * 0.86)));
    // Floor division, as the screen may be smaller than the floors.
    auto half = [](int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); };
    const int x = a.left() + std::max(0, half(a.width() - w));
    const int y = a.top() + std::max(0, half(a.height() - h));
    return QRect(x, y, w, h);
}

std::string choose_start_page(const Json& startup_page, const Json& show_dashboard_on_start) {
    const std::string page = common::strip(startup_page.is_null() ? std::string() : common::json_text(startup_page));
    if (page == "dashboard" || page == "schedules" || page == "customers")
        return page;
    return common::json_truthy(show_dashboard_on_start) ? "dashboard" : "customers";
}

QPoint error_toast_position(QSize window, QSize toast) {
    return QPoint(std::max(ERROR_TOAST_MARGIN, window.width() - toast.width() - ERROR_TOAST_MARGIN),
                  std::max(ERROR_TOAST_MARGIN, window.height() - toast.height() - ERROR_TOAST_MARGIN));
}

namespace {

long long count_member(const Json& info, const char* key) {
    if (!info.contains(key))
        return 0;
    const Json& value = info[key];
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float())
        return static_cast<long long>(value.get<double>());
    if (value.is_string()) {
        if (auto parsed = common::py_int(value.get<std::string>()))
            return *parsed;
    }
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    throw ValueError(std::string("relocation count is not a number: ") + key);
}

}  // namespace

std::string relocation_dest_dir(const Json& info) {
    if (!info.is_object() || !info.contains("dest_dir") || info["dest_dir"].is_null())
        return "";
    return common::strip(common::json_text(info["dest_dir"]));
}

std::string relocation_notice_text(const Json& info) {
    if (!info.is_object())
        throw ValueError("relocation record is not a mapping");
    const long long migrated = count_member(info, "migrated_count");
    const long long duplicate = count_member(info, "duplicate_count");
    const long long failed = count_member(info, "failed_count");
    const std::string dest = relocation_dest_dir(info);
    std::vector<std::string> lines = {
        "원본 진료기록 PDF " + std::to_string(migrated) + "개를 아래 폴더로 이동했습니다.",
        "\n" + dest + "\n",
        "⚠ 파일명에 고객 이름이 포함되어 있습니다.",
        "개인정보 보호를 위해 파일명에서 고객 이름을 제거해 주세요.",
        "이 원본의 관리 책임은 이용자에게 있습니다.",
    };
    if (failed > 0)
        lines.push_back("\n이관 실패: " + std::to_string(failed) + "개 (로그 확인 필요)");
    if (duplicate > 0)
        lines.push_back("정리 대기(duplicate): " + std::to_string(duplicate) + "개 (다음 실행 시 자동 처리)");
    const Json audit = info.contains("audit_other_locations") ? info["audit_other_locations"] : Json::array();
    if (audit.is_array() && !audit.empty()) {
        long long total = 0;
        for (const Json& record : audit) {
            if (record.is_object())
                total += count_member(record, "count");
        }
        lines.push_back("\n※ 임시폴더 등 다른 위치에 PDF " + std::to_string(total) + "개가 감지되었습니다.");
        lines.push_back("  자동 이관 제외 대상 — 직접 확인 후 필요 시 삭제하세요.");
    }
    return common::join(lines, "\n");
}

std::optional<std::string> console_line(std::string_view page_name, std::string_view level_name,
                                        std::string_view source_id, int line_number, std::string_view message) {
    std::string source = common::strip(source_id);
    if (source.empty())
        source = "<inline>";
    const std::string text = common::rstrip(message);
    if (source.find("qwebchannel.js") != std::string::npos && text.find("execCallbacks") != std::string::npos)
        return std::nullopt;
    return "[js-console][" + std::string(page_name) + "][" + std::string(level_name) + "] " + source + ":" +
           std::to_string(line_number) + " " + text;
}

std::string renderer_end_name(RendererEnd status) {
    switch (status) {
        case RendererEnd::Normal:
            return "NormalTerminationStatus";
        case RendererEnd::Abnormal:
            return "AbnormalTerminationStatus";
        case RendererEnd::Crashed:
            return "CrashedTerminationStatus";
        case RendererEnd::Killed:
            return "KilledTerminationStatus";
    }
    return "UnknownTerminationStatus";
}

RendererEndDecision decide_renderer_end(RendererEnd status, int count_before) {
    const int count = count_before + 1;
    if (status == RendererEnd::Normal || status == RendererEnd::Abnormal)
        return {count, false, false};
    return {count, count <= 1, count > 1};
}

QRegion rounded_region(const QRect& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

QPoint centred_on(const QRect& frame, const QSize& own) {
    const auto half = [](int free) { return std::max(free / 2, 0); };
    return {frame.x() + half(frame.width() - own.width()), frame.y() + half(frame.height() - own.height())};
}

}  // namespace ovra::main_window
