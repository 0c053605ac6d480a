// A synthetic PAMS site under "/pams": the login page with its hidden one-time-code dialog
// and session cookies, the contract screen (EUC-KR), its left/right scroll fragments and the
// JSON endpoints (answered with a byte-order mark and a leading HTML comment).
// Knobs under "pams":
//   "user", "password", "otp"       what the login accepts
//   "otp_required"                  whether the login asks for the code (default true)
//   "refuse_alert"                  a wrong login or code raises the page's alert, as PAMS
//                                   does (default true); false leaves only the line under the form
//   "initial_rows"                  contract rows of the screen (default 2)
//   "pages", "rows_per_page"        scroll pages with rows (default 1 page of 3 rows)
//   "pages_by_range"                {"YYYY-MM-DD~YYYY-MM-DD": pages} for single periods
//   "org", "teams", "persons"       JSON lists by the "src" they answer
//   "monthly"                       reply of both monthly endpoints
// Statuses such as 500 and 503 come from the server's answer overrides.

#include <iconv.h>

#include <random>

#include "tools/standin_server/standin.h"

namespace standin {
namespace {

constexpr const char* kPrefix = "/pams";

std::string to_cp949(const std::string& utf8) {
    iconv_t cd = iconv_open("CP949", "UTF-8");
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in_ptr = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

int knob_int(const State& state, const char* name, int fallback) {
    Json value = state.get(Json::json_pointer(std::string("/pams/") + name), fallback);
    return value.is_number_integer() ? value.get<int>() : fallback;
}

Reply login_page(bool refuse_alert) {
    static const std::string page = R"(<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>PAMS 로그인</title>
<style>
  body { font-family: sans-serif; }
  #myPrompt { display: none; position: fixed; top: 20%; left: 30%; padding: 16px; background: #fff; border: 1px solid #888; }
</style></head>
<body>
<div id="loginForm">
  <label>사번 <input id="perSabun" name="perSabun"></label>
  <label>비밀번호 <input id="perPasswd" name="perPasswd" type="password"></label>
  <button id="logbtn" type="button">로그인</button>
  <p id="msg"></p>
</div>
<div id="myPrompt">
  <p>휴대폰으로 받은 인증번호를 입력하세요.</p>
  <input id="p1" name="p1">
  <label><input type="checkbox" id="trustDevice"> 이 기기 30일 신뢰</label>
  <button id="btnOk" type="button">확인</button>
  <p id="otpMsg"></p>
</div>
<script>
  const refuseAlert = REFUSE_ALERT;
  const refuse = (id, message) => {
    document.getElementById(id).textContent = message;
    if (refuseAlert) alert(message);
  };
  const post = async (url, fields) => (await fetch(url, { method: 'POST', body: new URLSearchParams(fields) })).json();
  document.getElementById('logbtn').addEventListener('click', async () => {
    const answer = await post('login.jsp', {
      sabun: document.getElementById('perSabun').value,
      passwd: document.getElementById('perPasswd').value });
    if (!answer.ok) { refuse('msg', '사번 또는 비밀번호가 틀렸습니다'); return; }
    if (answer.otp) { document.getElementById('myPrompt').style.display = 'block'; return; }
    location.href = 'fc/mainfc.jsp';
  });
  document.getElementById('btnOk').addEventListener('click', async () => {
    const answer = await post('otp.jsp', {
      code: document.getElementById('p1').value,
      trust: document.getElementById('trustDevice').checked ? '1' : '0' });
    if (!answer.ok) { refuse('otpMsg', '인증번호가 일치하지 않습니다'); return; }
    location.href = 'fc/mainfc.jsp';
  });
</script>
</body></html>
)";
    std::string out = page;
    const std::string mark = "REFUSE_ALERT";
    out.replace(out.find(mark), mark.size(), refuse_alert ? "true" : "false");
    return Reply::text(out, 200, "text/html; charset=utf-8");
}

Reply with_session(Reply reply, State& state) {
    std::random_device rd;
    const std::string id = std::to_string(rd()) + std::to_string(rd());
    state.set(Json::json_pointer("/pams/session"), id);
    reply.headers.emplace_back("Set-Cookie", "JSESSIONID=" + id + "; Path=/");
    reply.headers.emplace_back("Set-Cookie", "PAMS_AUTH=ok; Path=/pams");
    return reply;
}

// One contract row's cells; `seed` keeps policy numbers apart between pages and periods, and
// the contract date lies in the month of `start` ("YYYY-MM-DD"; May 2026 without one).
std::vector<std::string> data_cells(const std::string& seed, int n, const std::string& start) {
    const std::string month = start.size() >= 8 && start[4] == '-' ? start.substr(0, 8) : "2026-05-";
    return {"한빛생명",
            "P" + seed + "-" + std::to_string(n),
            month + "0" + std::to_string(1 + n % 9),
            n % 5 == 4 ? "해약" : "정상",
            "2026-05",
            "1",
            "204,864",
            "<span>홍</span><span>길동</span>",
            "1980-01-01",
            "<b>무배당</b>\n 종신보험",
            "월납",
            "&nbsp;",
            "",
            "102,432"};
}

std::vector<std::string> owner_cells(int n) {
    return {std::to_string(n), "K" + std::to_string(n), "강남1팀", "<span>김</span>설계&nbsp;"};
}

std::string row(const std::vector<std::string>& cells) {
    std::string out = "<tr>";
    for (const auto& cell : cells)
        out += "<td>" + cell + "</td>";
    return out + "</tr>\n";
}

std::string contract_screen(const std::string& seed, int rows) {
    std::string owner = "<table id=\"ownerTbl\"><tr><th>번호</th><th>코드</th><th>소속</th><th>담당자</th></tr>\n";
    std::string data = "<table id=\"dataTbl\"><tr><th>보험사</th><th>증권번호</th><th>계약일</th></tr>\n";
    for (int i = 1; i <= rows; ++i) {
        owner += row(owner_cells(i));
        data += row(data_cells(seed + "-0", i, seed));
    }
    std::string legend = "<table id=\"legend\">\n";
    for (int r = 0; r < 13; ++r) {
        std::vector<std::string> cells(12, "&nbsp;");
        cells[0] = r == 0 ? "생명보험 합계" : "구분";
        cells[1] = "정상";
        legend += row(cells);
    }
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\"></head><body>\n"
           "<div class=\"wrap\"><div class=\"left\">" +
           owner + "</table></div>\n<div class=\"right\">" + data + "</table></div></div>\n" + legend +
           "</table>\n</body></html>\n";
}

Reply euc_kr_html(const std::string& utf8) {
    return Reply::text(to_cp949(utf8), 200, "text/html; charset=EUC-KR");
}

int pages_for(const Call& call, const State& state) {
    const std::string range = call.param("startdt") + "~" + call.param("enddt");
    Json by_range = state.get(Json::json_pointer("/pams/pages_by_range"), Json::object());
    if (by_range.contains(range) && by_range[range].is_number_integer())
        return by_range[range].get<int>();
    return knob_int(state, "pages", 1);
}

Reply fragment(const Call& call, State& state, bool left) {
    const int page = std::atoi(call.param("page").c_str());
    std::string body;
    if (page >= 1 && page <= pages_for(call, state)) {
        const int rows = knob_int(state, "rows_per_page", 3);
        const std::string seed = call.param("startdt") + "-" + std::to_string(page);
        for (int i = 1; i <= rows; ++i)
            body += row(left ? owner_cells(i) : data_cells(seed, i, call.param("startdt")));
    }
    return euc_kr_html(body);
}

// JSON as PAMS sends it: a byte-order mark and an HTML comment in front.
Reply loose_json(const Json& value) {
    return Reply::text("\xEF\xBB\xBF<!-- pams json -->\n" + value.dump(), 200, "text/html; charset=utf-8");
}

Reply list_by_src(const Call& call, const State& state, const char* knob) {
    Json lists = state.get(Json::json_pointer(std::string("/pams/") + knob), Json::object());
    const std::string src = call.param("src");
    return loose_json(lists.contains(src) ? lists[src] : Json::array());
}

GroupRegistration pams("pams", [](Registry& r) {
    r.defaults(Json{{"pams",
                     {{"user", "A1234"},
                      {"password", "pw-1234"},
                      {"otp", "123456"},
                      {"otp_required", true},
                      {"refuse_alert", true},
                      {"session", ""},
                      {"initial_rows", 2},
                      {"pages", 1},
                      {"rows_per_page", 3},
                      {"pages_by_range", Json::object()},
                      {"org", {{"1000", Json::array({{{"orgCode", "B1"}, {"orgName", "강남지사"}}})}}},
                      {"teams", {{"B1", Json::array({{{"teamCode", "T1"}, {"teamName", "강남1팀"}}})}}},
                      {"persons", {{"T1", Json::array({{{"seq", "A1234"}, {"name", "김설계"}}})}}},
                      {"monthly", {{"amount", 1000}}}}}});
    const std::string p = kPrefix;
    r.route("GET", p + "/", [](const Call&, State& state) {
        return login_page(state.get(Json::json_pointer("/pams/refuse_alert"), true) == true);
    });
    r.route("POST", p + "/login.jsp", [](const Call& call, State& state) {
        const bool ok = call.param("sabun") == state.get(Json::json_pointer("/pams/user")).get<std::string>() &&
                        call.param("passwd") == state.get(Json::json_pointer("/pams/password")).get<std::string>();
        if (!ok)
            return Reply::json(Json{{"ok", false}});
        if (state.get(Json::json_pointer("/pams/otp_required"), true) == true)
            return Reply::json(Json{{"ok", true}, {"otp", true}});
        return with_session(Reply::json(Json{{"ok", true}, {"otp", false}}), state);
    });
    r.route("POST", p + "/otp.jsp", [](const Call& call, State& state) {
        if (call.param("code") != state.get(Json::json_pointer("/pams/otp")).get<std::string>())
            return Reply::json(Json{{"ok", false}});
        return with_session(Reply::json(Json{{"ok", true}}), state);
    });
    r.route("GET", p + "/fc/mainfc.jsp",
            [](const Call&, State&) { return euc_kr_html("<html><body><h1>PAMS 메인</h1></body></html>"); });
    // The browser opens the contract screen with a GET after the login; the collection posts.
    r.route("*", p + "/fc/ContractListaFc.jsp", [](const Call& call, State& state) {
        const std::string seed = call.param("startdt");
        return euc_kr_html(contract_screen(seed, call.method == "POST" ? knob_int(state, "initial_rows", 2) : 0));
    });
    r.route("GET", p + "/fc/contractList_data/aleftData.jsp",
            [](const Call& call, State& state) { return fragment(call, state, true); });
    r.route("GET", p + "/fc/contractList_data/arightData.jsp",
            [](const Call& call, State& state) { return fragment(call, state, false); });
    r.route("GET", p + "/json/org_json.jsp",
            [](const Call& call, State& state) { return list_by_src(call, state, "org"); });
    r.route("GET", p + "/json/team_json.jsp",
            [](const Call& call, State& state) { return list_by_src(call, state, "teams"); });
    r.route("GET", p + "/json/person_json.jsp",
            [](const Call& call, State& state) { return list_by_src(call, state, "persons"); });
    for (const char* path : {"/json/monthly_json.jsp", "/json/monthly_json_n.jsp"})
        r.route("POST", p + path, [](const Call& call, State& state) {
            Json reply = state.get(Json::json_pointer("/pams/monthly"), Json::object());
            reply["mon"] = call.param("mon");
            return loose_json(reply);
        });
});

}  // namespace
}  // namespace standin
