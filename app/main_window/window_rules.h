#pragma once
// The main window's rules that need no widget: its first geometry, the start page, the
// relocation notice, the page console line and the renderer-end reload decision.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QRect>
#include <QRegion>
#include <QSize>

#include "app/common/json.h"

namespace ovra::main_window {

inline constexpr int DEFAULT_WINDOW_WIDTH = 1570;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 860;
inline constexpr int MIN_WINDOW_WIDTH = 960;
inline constexpr int MIN_WINDOW_HEIGHT = 620;
inline constexpr int ERROR_TOAST_MARGIN = 18;

// 86 % of the available area, at least 1100 × 720 and at most the default size, centred;
// without a screen 60, 40, 1570 × 860.
QRect initial_window_geometry(const std::optional<QRect>& available);

// "dashboard", "schedules" or "customers" from the setting "startup_page" (trimmed, exact);
// otherwise "dashboard" when "show_dashboard_on_start" is true-valued, else "customers".
std::string choose_start_page(const Json& startup_page, const Json& show_dashboard_on_start);

// The region of a rounded rectangle over `rect` (the shape pop-ups mask their card to).
QRegion rounded_region(const QRect& rect, qreal radius);

// The top-left corner that centres `own` on `frame`, never left of or above the frame.
QPoint centred_on(const QRect& frame, const QSize& own);

// Where the error toast goes in a window of the given size.
QPoint error_toast_position(QSize window, QSize toast);

// The relocation notice's text; raises ValueError for a record that is not an object or
// counts that are not whole numbers.
std::string relocation_notice_text(const Json& info);
// The destination folder of a relocation record, trimmed.
std::string relocation_dest_dir(const Json& info);

// "[js-console][<page>][<level>] <source>:<line> <text>", or nothing for the web channel's
// own callback noise.
std::optional<std::string> console_line(std::string_view page_name, std::string_view level_name,
                                        std::string_view source_id, int line_number, std::string_view message);

enum class RendererEnd { Normal, Abnormal, Crashed, Killed };
std::string renderer_end_name(RendererEnd status);
// Every end counts, the normal one too; only a crashed or killed renderer is reloaded, and
// only at the first end counted.
struct RendererEndDecision {
    int count = 0;
    bool reload = false;
    bool gave_up = false;
};
RendererEndDecision decide_renderer_end(RendererEnd status, int count_before);

}  // namespace ovra::main_window
