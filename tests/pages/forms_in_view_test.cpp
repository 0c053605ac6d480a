// Whatever a click opens comes into view: the add forms of the customers, schedules and
// activities pages, an activity's detail and the customer a reminder's "고객 보기" opens, beside
// the widest sidebar of a 1366x768 window (1046 pixels of content),
// at the normal font scale and at 125 %, with lists long enough to push them down.

#include <gtest/gtest.h>

#include <QString>

#include "app/common/json.h"
#include "tests/pages/page_harness.h"

namespace {

using ovra::Json;
using ovra::testing::PageHarness;

QString rows(const char* kind, int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        if (std::string(kind) == "customers")
            list.push_back({{"code", n}, {"name", "고객" + n}, {"phone", "010-1234-56" + std::to_string(10 + i % 90)}});
        else if (std::string(kind) == "schedules")
            list.push_back(
                {{"id", n}, {"schedule_date", "2026-03-0" + std::to_string(1 + i % 9)}, {"title", "일정 " + n}});
        else
            list.push_back({{"id", n},
                            {"activity_date", "2026-03-0" + std::to_string(1 + i % 9)},
                            {"activity_type", "전화"},
                            {"customer_name", "고객" + n},
                            {"planned_detail", "보장 분석 상담 준비"}});
    }
    return QString::fromStdString(list.dump());
}

struct Case {
    const char* page;
    const char* list;    // the data-ready action of the page's list
    const char* open;    // a script that clicks what opens the form, or
    const char* notice;  // the customer a reminder's "고객 보기" sends the page to
    const char* opened;  // the opened form
};

TEST(FormsInView, EveryAddFormOpensInViewBesideTheSidebarAtBothScales) {
    const Case cases[] = {
        {"customers.html", "customers", "document.querySelector('.ovra-page-header__actions button').click()",
         nullptr, ".cu-form"},
        {"customers.html", "customers", nullptr, R"({"customer_code": "58"})", ".cu-detail"},
        {"schedules.html", "schedules",
         "[...document.querySelectorAll('.ovra-page-header__actions button')].find(b => b.textContent.includes('일정 "
         "등록')).click()",
         nullptr, ".sc-pane form"},
        {"activities.html", "activities", "document.querySelector('[data-action=add]').click()", nullptr,
         ".ac-form"},
        {"activities.html", "activities", "[...document.querySelectorAll('.ovra-table tbody tr.is-clickable')].at(-1).click()",
         nullptr, "[aria-labelledby=ac-detail-title]"},
    };
    for (const char* scale : {"100", "125"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.page) + " at " + scale + " %");
            PageHarness page(QSize(1366 - 320, 768 - 88));
            page.bridge.answers[QString::fromUtf8(c.list)] = rows(c.list, 60);
            ASSERT_TRUE(page.load(c.page)) << "page did not load";
            page.eval(QStringLiteral("localStorage.setItem('ovra_font_scale', '%1'); window.applyFontScale?.(); 0")
                          .arg(QString::fromUtf8(scale)));
            ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.ovra-table tbody tr, .sc-day')")));
            if (c.open)
                page.eval(QString::fromUtf8(c.open) + QStringLiteral("; 0"));
            else
                emit page.bridge.dataReady(QStringLiteral("notificationsOpenCustomer"), QString::fromUtf8(c.notice));
            ASSERT_TRUE(
                page.wait_until(QStringLiteral("document.querySelector('%1')").arg(QString::fromUtf8(c.opened))));
            // In view: its top lies on screen, whatever scrolled to bring it there.
            EXPECT_TRUE(page.wait_until(
                QStringLiteral("(() => { const r = document.querySelector('%1').getBoundingClientRect();"
                               " return r.top >= 0 && r.top < innerHeight - 40 && r.left >= 0 &&"
                               " r.left < innerWidth; })()")
                    .arg(QString::fromUtf8(c.opened)),
                3000))
                << page.json(QStringLiteral("document.querySelector('%1').getBoundingClientRect()")
                                 .arg(QString::fromUtf8(c.opened)))
                       .dump();
        }
    }
}

}  // namespace
