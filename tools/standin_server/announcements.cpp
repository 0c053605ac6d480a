// Announcements.
//   GET /api/announcements     {"ok": true, "data": [...]} with the bearer token; the knob
//                              "announcements" is "none", "one", "several" or a list of records

#include "tools/standin_server/standin.h"

namespace standin {
namespace {

Json announcement_set(const Json& knob) {
    if (knob.is_array())
        return knob;
    const Json first = {{"id", 101},
                        {"title", "서버 점검 안내"},
                        {"body", "12월 21일(일) 새벽 2시부터 4시까지 서버 점검이 있습니다. 점검 중에는 로그인과 "
                                 "AI 분석이 잠시 멈춥니다."},
                        {"level", "info"}};
    if (knob == "one")
        return Json::array({first});
    if (knob == "several")
        return Json::array({first,
                            {{"id", 102},
                             {"title", "보장분석 보고서 양식 변경"},
                             {"body", "보장분석 보고서에 갱신형 담보의 다음 갱신일이 함께 표시됩니다."},
                             {"type", "notice"}},
                            {{"id", 103},
                             {"title", "1:1 문의 운영 시간"},
                             {"body", "평일 오전 9시부터 오후 6시까지 답변드립니다."},
                             {"level", "warning"}}});
    return Json::array();
}

GroupRegistration announcements("announcements", [](Registry& r) {
    r.defaults(Json{{"announcements", "none"}});
    r.route("GET", "/api/announcements", [](const Call& call, State& state) {
        if (auto refusal = refuse_unauthorized(call, state))
            return *refusal;
        return Reply::json(ok_envelope(announcement_set(state.get(Json::json_pointer("/announcements"), "none"))));
    });
});

}  // namespace
}  // namespace standin
