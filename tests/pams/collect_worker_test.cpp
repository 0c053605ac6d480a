// The collection worker on its own thread against the PAMS stand-in.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/features/pams/collect/pams_sites.h"
#include "app/features/pams/collect_worker.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

namespace ovra::features::pams {
namespace {

using ovra::testing::StandinServer;
using ovra::testing::TempRoot;

common::DateTime fixed_now() {
    return common::DateTime{2026, 5, 16, 10, 30, 5};
}

class PamsWorker : public ::testing::Test {
protected:
    Json site() const { return Json{{"api", {{"base_url", server.url("/pams")}}}}; }

    TempRoot root;
    StandinServer server;
};

TEST_F(PamsWorker, CollectsTwelveMonthsAndReportsEveryLineOnTheRunsId) {
    server.set_state({{"pams", {{"initial_rows", 1}, {"pages", 1}, {"rows_per_page", 1}}}});
    CollectJob job("JSESSIONID=s1", site(), 7, nullptr, fixed_now);
    QSignalSpy done(job.worker(), &CollectWorker::finished);
    QSignalSpy lines(job.worker(), &CollectWorker::progress);
    job.start();
    ASSERT_TRUE(done.wait(60000));
    EXPECT_EQ(done[0][0].toLongLong(), 7);
    const auto result = done[0][1].value<CollectResult>();
    EXPECT_EQ(result.records.size(), 24u);
    EXPECT_EQ(
        result.meta,
        (Json{{"collected_at", "2026-05-16 10:30:05"}, {"period_start", "2025-06-01"}, {"period_end", "2026-05-16"}}));
    ASSERT_FALSE(lines.isEmpty());
    for (const auto& line : lines) {
        EXPECT_EQ(line[0].toLongLong(), 7);
        EXPECT_EQ(line[1].toString(), QString());
    }
    EXPECT_EQ(lines.last()[2].toString(), QStringLiteral("수집 누적 24건 → dedup 후 24건"));
    Json posts = server.requests("/pams/fc/ContractListaFc.jsp");
    ASSERT_EQ(posts.size(), 12u);
    EXPECT_NE(posts[0]["body"].get<std::string>().find("startdt=2025-06-01&enddt=2025-06-30"), std::string::npos);
    EXPECT_NE(posts[11]["body"].get<std::string>().find("startdt=2026-05-01&enddt=2026-05-16"), std::string::npos);
    EXPECT_EQ(posts[0]["headers"]["cookie"], "JSESSIONID=s1");
}

TEST_F(PamsWorker, FailuresAreReportedAndOnlyTheLastOneIsLogged) {
    {
        CollectJob job("", Json{{"name", "no api"}}, 1, nullptr, fixed_now);
        QSignalSpy failed(job.worker(), &CollectWorker::failed);
        job.start();
        ASSERT_TRUE(failed.wait(10000));
        EXPECT_EQ(failed[0][0].toLongLong(), 1);
        EXPECT_TRUE(server.requests("/pams/fc/ContractListaFc.jsp").empty());
        EXPECT_NE(ovra::testing::read_bytes(collect_error_log_path()).find("KeyError"), std::string::npos);
    }
    server.answer("POST", "/pams/fc/ContractListaFc.jsp", {{"status", 500}, {"body", "err"}, {"times", 3}});
    CollectJob job("", site(), 2, nullptr, fixed_now);
    QSignalSpy failed(job.worker(), &CollectWorker::failed);
    job.start();
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_EQ(failed[0][1].toString(), QStringLiteral("계약조회 초기 POST 실패(status=500, 2025-06-01~2025-06-30)"));
    const std::string log = ovra::testing::read_bytes(collect_error_log_path());
    EXPECT_NE(log.find("PamsCollectError"), std::string::npos);
    EXPECT_EQ(log.find("KeyError"), std::string::npos);
}

TEST_F(PamsWorker, ANetworkFailureReadsInKoreanAndTheReportKeepsTheSystemsWords) {
    // Nothing listens on the discard port of the loopback address.
    CollectJob job("", Json{{"api", {{"base_url", "http://127.0.0.1:9/pams"}}}}, 3, nullptr, fixed_now);
    QSignalSpy failed(job.worker(), &CollectWorker::failed);
    job.start();
    ASSERT_TRUE(failed.wait(60000));
    EXPECT_EQ(failed[0][1].toString(),
              QStringLiteral("서버에 연결하지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시도하세요."));
    const std::string log = ovra::testing::read_bytes(collect_error_log_path());
    EXPECT_NE(log.find("kind: ovra::common::ConnectionError"), std::string::npos) << log;
    EXPECT_EQ(log.find("서버에 연결하지 못했습니다"), std::string::npos) << log;
}

TEST_F(PamsWorker, StoppingWaitsForTheThreadAndEndsTheRun) {
    server.set_state({{"pams", {{"pages", 3}}}});
    // Every scroll page answers slowly, so the run is mid-way when it is stopped.
    server.answer("GET", "/pams/fc/contractList_data/arightData.jsp", {{"delay_ms", 300}});
    CollectJob job("", site(), 3, nullptr, fixed_now);
    QSignalSpy lines(job.worker(), &CollectWorker::progress);
    QSignalSpy done(job.worker(), &CollectWorker::finished);
    job.start();
    ASSERT_TRUE(lines.wait(10000));
    job.stop();
    EXPECT_FALSE(job.running());
    EXPECT_EQ(job.worker(), nullptr);
    EXPECT_TRUE(done.isEmpty());
}

}  // namespace
}  // namespace ovra::features::pams
