// Sponsored pop-ups.
//   GET  /api/ads/config              {"ok", "data": the "ads"/"config" knob}; "ads"/"config_status"
//                                     other than 200 answers that status with an error envelope
//   POST /api/events/ad  {"slot", "event", "ad_id"?}    accepted (impressions and clicks)
//   GET  /ads/banner.html?token&rotate&interval&transition&slot
//                                     the banner page: one slide naming its slot, reports its size
//                                     through the pop-up's "adBridge", a link opened outside and a
//                                     close button; "ads"/"banner_delay_ms" answers late
// "ads"/"enabled" is also the "ads_enabled" flag of the accounts that sign in.

#include "tools/standin_server/standin.h"

#include <chrono>
#include <thread>

namespace standin {
namespace {

const char* const kBannerPage = R"(<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<title>오브라 광고</title>
<style>
html,body{margin:0;background:#101827;color:#eef5ff;font-family:'Noto Sans CJK KR',sans-serif;}
.ad-slide{display:none;padding:18px;}
.ad-slide.active{display:block;}
h2{font-size:17px;margin:0 0 10px;}
p{font-size:13px;line-height:1.5;margin:0 0 12px;}
a{color:#7cc4ff;}
button{border:0;border-radius:6px;padding:6px 12px;background:#1a5fb4;color:#fff;}
</style>
</head>
<body>
<div class="ad-slide active" id="slide">
<h2>오브라 프리미엄</h2>
<p id="slot"></p>
<p><a id="more" href="#">자세히 보기</a></p>
<button id="close" type="button">닫기</button>
</div>
<script>
(function () {
  var query = new URLSearchParams(location.search);
  document.getElementById('slot').textContent = '슬롯: ' + (query.get('slot') || '');
  function bridge() { return window.adBridge || window.ovraBridge || null; }
  document.getElementById('more').addEventListener('click', function (event) {
    event.preventDefault();
    var b = bridge();
    if (b) b.openExternal(location.origin + '/ads/landing?slot=' + encodeURIComponent(query.get('slot') || ''));
  });
  document.getElementById('close').addEventListener('click', function () {
    var b = bridge();
    if (b) b.onAdClosed();
  });
  var reported = false;
  function report() {
    var b = bridge();
    if (!b) { setTimeout(report, 50); return; }
    if (reported) return;
    reported = true;
    var slide = document.getElementById('slide');
    b.requestAdResize(Math.ceil(slide.scrollWidth), Math.ceil(slide.scrollHeight));
    var rotate = parseInt(query.get('rotate') || '3', 10);
    var interval = parseInt(query.get('interval') || '5000', 10);
    setTimeout(function () { b.adRotationComplete(); }, Math.max(1, rotate) * Math.max(500, interval));
  }
  report();
})();
</script>
</body>
</html>
)";

GroupRegistration ads("ads", [](Registry& r) {
    r.defaults(Json{{"ads",
                     {{"enabled", true},
                      {"config_status", 200},
                      {"banner_delay_ms", 0},
                      {"config",
                       {{"enabled", true},
                        {"slots", {{"app_start", "app_start"}, {"idle_popup", "idle_popup"}, {"focus_return", "focus_return"}}},
                        {"popup", {{"duration_seconds", 4}, {"rotation_count", 3}, {"rotation_interval_ms", 5000}, {"transition", "fade"}}},
                        {"daily_limits", {{"app_start", 1}, {"idle_popup", 5}, {"focus_return", 3}}},
                        {"schedule",
                         {{"app_start_delay_seconds", 30},
                          {"idle_minutes", 5},
                          {"idle_cooldown_minutes", 120},
                          {"focus_cooldown_minutes", 180}}}}}}}});
    r.route("GET", "/api/ads/config", [](const Call& call, State& state) {
        if (auto refusal = refuse_unauthorized(call, state))
            return *refusal;
        const int status = state.get(Json::json_pointer("/ads/config_status"), 200).get<int>();
        if (status != 200)
            return Reply::json(error_envelope("ads_config_failed", "광고 설정을 불러오지 못했습니다."), status);
        Json config = state.get(Json::json_pointer("/ads/config"), Json::object());
        config["enabled"] = state.get(Json::json_pointer("/ads/enabled"), true).get<bool>() &&
                            config.value("enabled", true);
        return Reply::json(ok_envelope(config));
    });
    r.route("POST", "/api/events/ad", [](const Call& call, State& state) {
        if (auto refusal = refuse_unauthorized(call, state))
            return *refusal;
        if (!call.json.is_object() || !call.json.value("slot", Json()).is_string() ||
            !call.json.value("event", Json()).is_string())
            return Reply::json(error_envelope("bad_request", "slot과 event가 필요합니다."), 400);
        return Reply::json(Json{{"ok", true}});
    });
    r.route("GET", "/ads/banner.html", [](const Call&, State& state) {
        const long long delay = state.get(Json::json_pointer("/ads/banner_delay_ms"), 0).get<long long>();
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return Reply::text(kBannerPage, 200, "text/html; charset=utf-8");
    });
});

}  // namespace
}  // namespace standin
