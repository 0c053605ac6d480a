// The 1:1 support center.
//   GET  /api/support/notifications?since=S   the reply feed: knob "support", the data object
//                                             answered ("new_admin_reply_count", "open_count",
//                                             "badge_count", "new_replies"); "server_time" is the
//                                             server's clock unless the knob sets it
//   GET  /api/support/tickets                 the inquiries of knob "support_site"/"inquiries"
//   POST /api/support/tickets {"subject", "body", "kind"}   a new inquiry, appended to that list
//   GET  /support/?token=T[#ticket=N|#compose=bug]   the support site: the inquiry list with
//                                             each reply, a new inquiry form, a link to
//                                             knob "support_site"/"partner_url" (also framed
//                                             and fetched when set); the site's login page
//                                             when the token is missing or refused
//   GET  /support/partner                     a small page of another site (for a second server)
//   GET  /manual/                             the user manual
// Every call is in the record of what arrived (see control.cpp).

#include "tools/standin_server/standin.h"

#include <algorithm>

namespace standin {
namespace {

const char* const kSitePage = R"(<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<title>1:1 문의</title>
<style>
html,body{margin:0;background:#f4f6fa;color:#11263f;font-family:'Noto Sans CJK KR',sans-serif;}
header{background:#16324f;color:#fff;padding:16px 24px;font-size:18px;font-weight:700;}
main{padding:20px 24px;display:grid;grid-template-columns:280px 1fr;gap:18px;}
.card{background:#fff;border-radius:12px;border:1px solid rgba(18,29,46,.12);padding:16px;}
.inquiry{display:block;width:100%;text-align:left;border:0;background:none;padding:10px 8px;border-radius:8px;
  font:inherit;color:inherit;cursor:pointer;}
.inquiry.active{background:#e8f0ff;}
.status{font-size:12px;color:#486076;}
.message{margin:10px 0;padding:10px 12px;border-radius:10px;background:#f4f6fa;white-space:pre-wrap;}
.message.admin{background:#e8f0ff;}
.who{font-size:12px;font-weight:700;color:#2b74ff;display:block;margin-bottom:4px;}
label{display:block;font-size:13px;margin:8px 0 4px;}
input,textarea,select{width:100%;box-sizing:border-box;font:inherit;padding:8px;border-radius:8px;border:1px solid #c6d4e8;}
button.primary{margin-top:10px;border:0;border-radius:10px;padding:10px 18px;background:#2b74ff;color:#fff;font-weight:700;}
footer{padding:0 24px 24px;font-size:13px;}
iframe{border:0;width:100%;height:60px;}
</style>
</head>
<body>
<header>오브라 1:1 문의</header>
<main>
<section class="card"><h2 style="font-size:15px;margin:0 0 8px">내 문의</h2><div id="list">불러오는 중...</div></section>
<section class="card" id="detail"><p>왼쪽에서 문의를 고르세요.</p></section>
</main>
<footer id="partner"></footer>
<script>
(function () {
  var query = new URLSearchParams(location.search);
  if (!query.get('token')) { location.replace('/login?next=support'); return; }
  var partner = __PARTNER__;
  var inquiries = [];
  function text(tag, value, cls) { var e = document.createElement(tag); e.textContent = value; if (cls) e.className = cls; return e; }
  function show(id) {
    var detail = document.getElementById('detail');
    detail.replaceChildren();
    var item = inquiries.find(function (i) { return i.id === id; });
    document.querySelectorAll('.inquiry').forEach(function (b) { b.classList.toggle('active', Number(b.dataset.id) === id); });
    if (!item) { detail.append(text('p', '문의를 찾을 수 없습니다.')); return; }
    detail.append(text('h2', item.subject), text('span', item.status, 'status'));
    (item.messages || []).forEach(function (m) {
      var box = text('div', '', 'message' + (m.from === 'admin' ? ' admin' : ''));
      box.append(text('span', m.from === 'admin' ? '오브라 고객지원' : '나', 'who'), document.createTextNode(m.body));
      detail.append(box);
    });
  }
  function compose(kind) {
    var detail = document.getElementById('detail');
    detail.replaceChildren(text('h2', kind === 'bug' ? '오류 신고' : '새 문의'));
    var subject = document.createElement('input'); subject.id = 'subject';
    var body = document.createElement('textarea'); body.id = 'body'; body.rows = 6;
    var send = text('button', '문의 보내기', 'primary'); send.id = 'send';
    detail.append(text('label', '제목'), subject, text('label', '내용'), body, send);
    send.addEventListener('click', function () {
      fetch('/api/support/tickets', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ subject: subject.value, body: body.value, kind: kind }) })
        .then(function (r) { return r.json(); })
        .then(function () { if (window.ovraBridge) window.ovraBridge.notify('문의가 접수되었습니다.'); load(); });
    });
  }
  function load() {
    fetch('/api/support/tickets').then(function (r) {
      if (r.status === 401) { location.replace('/login?next=support'); return null; }
      return r.json();
    }).then(function (reply) {
      if (!reply) return;
      inquiries = reply.data || [];
      var list = document.getElementById('list');
      list.replaceChildren();
      inquiries.forEach(function (i) {
        var b = text('button', '', 'inquiry'); b.dataset.id = i.id;
        b.append(text('div', i.subject), text('span', i.status, 'status'));
        b.addEventListener('click', function () { show(i.id); });
        list.append(b);
      });
      var add = text('button', '새 문의하기', 'primary'); add.addEventListener('click', function () { compose('question'); });
      list.append(add);
      var hash = location.hash.slice(1);
      if (hash.indexOf('ticket=') === 0) show(Number(hash.slice(7)));
      else if (hash === 'compose=bug') compose('bug');
      document.body.dataset.loaded = '1';
    });
  }
  if (partner) {
    var link = text('a', '제휴 안내 보기'); link.id = 'partner-link'; link.href = partner;
    var frame = document.createElement('iframe'); frame.src = partner;
    document.getElementById('partner').append(link, frame);
    fetch(partner, { mode: 'no-cors' }).catch(function () {});
  }
  load();
})();
</script>
</body>
</html>
)";

const char* const kPartnerPage = R"(<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>제휴 안내</title></head>
<body><p>제휴 안내</p>
<script>
fetch('/api/support/tickets').catch(function () {});
try { localStorage.setItem('partner_seen', '1'); } catch (e) {}
</script></body></html>
)";

const char* const kManualPage = R"(<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>오브라 사용 설명서</title></head>
<body style="font-family:'Noto Sans CJK KR',sans-serif;padding:24px">
<h1>오브라 사용 설명서</h1>
<ol><li>고객을 등록합니다.</li><li>진료기록 PDF를 올립니다.</li><li>고지의무 분석을 실행합니다.</li></ol>
</body></html>
)";

Json default_inquiries() {
    return Json::array(
        {{{"id", 12},
          {"subject", "환불 문의"},
          {"status", "답변 완료"},
          {"messages",
           {{{"from", "planner"}, {"body", "연간 이용권을 해지하면 남은 기간은 환불되나요?"}},
            {{"from", "admin"}, {"body", "남은 기간만큼 일할 계산하여 영업일 3일 안에 환불해 드립니다."}}}}},
         {{"id", 13},
          {"subject", "보장분석 PDF 업로드 오류"},
          {"status", "접수"},
          {"messages", {{{"from", "planner"}, {"body", "보장분석 PDF를 올리면 오류가 납니다."}}}}}});
}

GroupRegistration support("support", [](Registry& r) {
    r.defaults(
        Json{{"support",
              {{"new_admin_reply_count", 0}, {"open_count", 0}, {"badge_count", 0}, {"new_replies", Json::array()}}},
             {"support_site", {{"inquiries", default_inquiries()}, {"partner_url", ""}}}});
    r.route("GET", "/api/support/notifications", [](const Call& call, State& state) {
        if (auto refusal = refuse_unauthorized(call, state))
            return *refusal;
        Json data = state.get(Json::json_pointer("/support"), Json::object());
        if (data.is_object() && !data.contains("server_time"))
            data["server_time"] = server_time_now();
        return Reply::json(ok_envelope(data));
    });
    r.route("GET", "/api/support/tickets", [](const Call& call, State& state) {
        if (auto refusal = refuse_unauthorized(call, state))
            return *refusal;
        return Reply::json(ok_envelope(state.get(Json::json_pointer("/support_site/inquiries"), Json::array())));
    });
    r.route("POST", "/api/support/tickets", [](const Call& call, State& state) {
        if (auto refusal = refuse_unauthorized(call, state))
            return *refusal;
        if (!call.json.is_object() || !call.json.value("subject", Json()).is_string())
            return Reply::json(error_envelope("bad_request", "제목이 필요합니다."), 400);
        Json inquiries = state.get(Json::json_pointer("/support_site/inquiries"), Json::array());
        long long next = 1;
        for (const Json& inquiry : inquiries)
            next = std::max(next, inquiry.value("id", 0LL) + 1);
        Json inquiry = {{"id", next},
                        {"subject", call.json["subject"]},
                        {"status", "접수"},
                        {"kind", call.json.value("kind", "question")},
                        {"messages", {{{"from", "planner"}, {"body", call.json.value("body", "")}}}}};
        inquiries.push_back(inquiry);
        state.set(Json::json_pointer("/support_site/inquiries"), inquiries);
        return Reply::json(ok_envelope(inquiry));
    });
    auto site = [](const Call&, State& state) {
        std::string page = kSitePage;
        const Json partner = state.get(Json::json_pointer("/support_site/partner_url"), "");
        page.replace(page.find("__PARTNER__"), 11, Json(partner.is_string() ? partner : Json("")).dump());
        return Reply::text(page, 200, "text/html; charset=utf-8");
    };
    r.route("GET", "/support/", site);
    r.route("GET", "/support", site);
    r.route("GET", "/support/partner", [](const Call&, State&) {
        return Reply::text(kPartnerPage, 200, "text/html; charset=utf-8");
    });
    auto manual = [](const Call&, State&) { return Reply::text(kManualPage, 200, "text/html; charset=utf-8"); };
    r.route("GET", "/manual/", manual);
    r.route("GET", "/manual", manual);
});

}  // namespace
}  // namespace standin
