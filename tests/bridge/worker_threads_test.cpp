// The worker machinery on its own: any worker type on a registered thread, the
// de-duplicating start, and stopping registries.

#include <atomic>
#include <chrono>
#include <set>
#include <string>

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/bridge/bridge_threading.h"
#include "app/common/errors.h"
#include "tests/bridge/upload_like_worker.h"

using ovra::Json;
using ovra::bridge::DataFetchWorker;
using ovra::bridge::WorkerRegistry;

TEST(StartWorkerThread, WorkerWithoutCallbacksIsUnregisteredAndDeletedWhenItReports) {
    QObject parent;
    WorkerRegistry registry;
    auto* worker = new ovra::testing::UploadLikeWorker(QVariantMap{{QStringLiteral("files"), 2}});
    QPointer<QObject> worker_guard(worker);
    const auto pair = ovra::bridge::start_worker_thread(&parent, registry, worker);
    QPointer<QThread> thread_guard(pair.thread);
    EXPECT_EQ(pair.thread->parent(), &parent);
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_TRUE(registry[0] == pair);
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread_guard.isNull() && worker_guard.isNull(); }, 5000));
    EXPECT_TRUE(registry.empty());
}

TEST(StartWorkerThread, CallbacksReceiveTheWorkersOwnSignalValuesOnTheCallingThread) {
    QObject parent;
    WorkerRegistry registry;
    QVariantMap got;
    QString failure;
    bool on_calling_thread = false;
    const auto pair = ovra::bridge::start_worker_thread(
        &parent, registry, new ovra::testing::UploadLikeWorker(QVariantMap{{QStringLiteral("files"), 3}}),
        [&](const QVariantMap& result, const QString&) {
            got = result;
            on_calling_thread = QThread::currentThread() == parent.thread();
        },
        [&](const QString& detail) { failure = detail; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair.thread_guard.isNull(); }, 5000));
    EXPECT_TRUE(registry.empty());
    EXPECT_EQ(got.value(QStringLiteral("files")).toInt(), 3);
    EXPECT_TRUE(on_calling_thread);
    EXPECT_TRUE(failure.isEmpty());
}

TEST(StartDataFetch, RefusesBlankAndInFlightKeysAndReleasesAKeyWhoseWorkerCannotBeBuilt) {
    QObject parent;
    WorkerRegistry registry;
    std::set<std::string> inflight;
    std::atomic<bool> release{false};
    std::vector<std::string> answers;
    auto fetch = [&](const std::string& action) {
        return ovra::bridge::start_data_fetch(
            &parent, registry, inflight, ovra::bridge::make_data_fetch_worker, action,
            [&] {
                while (!release.load())
                    QThread::msleep(5);
                return Json("x");
            },
            [&](const QString& a, const QString&) { answers.push_back(a.toStdString()); }, nullptr);
    };
    EXPECT_FALSE(fetch(""));
    EXPECT_FALSE(fetch(" \t"));
    EXPECT_TRUE(fetch("  dashboardStats "));
    EXPECT_FALSE(fetch("dashboardStats"));
    EXPECT_EQ(inflight, std::set<std::string>{"dashboardStats"});

    auto broken_factory = [](const std::string&, ovra::bridge::Fetcher) -> DataFetchWorker* {
        throw ovra::RuntimeError("no worker");
    };
    EXPECT_THROW(ovra::bridge::start_data_fetch(
                     &parent, registry, inflight, broken_factory, "other", [] { return Json(); }, nullptr, nullptr),
                 ovra::RuntimeError);
    EXPECT_EQ(inflight, std::set<std::string>{"dashboardStats"});

    QPointer<QThread> thread = registry.at(0).thread;
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 5000));
    EXPECT_TRUE(registry.empty());
    EXPECT_EQ(answers, std::vector<std::string>{"dashboardStats"});
    EXPECT_TRUE(inflight.empty());
}

TEST(ShutdownWorkerRegistries, EndedThreadsCostNoWaitAndRegistriesAreEmptied) {
    QObject parent;
    WorkerRegistry first, second;
    // A worker that never reports keeps its thread and its pair until shutdown.
    auto* idle = new ovra::testing::UploadLikeWorker(QVariantMap{}, /*report=*/false);
    ovra::bridge::start_worker_thread(&parent, first, idle);
    auto ended = new QThread(&parent);
    ended->start();
    ended->quit();
    ended->wait();
    second.push_back({ended, nullptr, ended, nullptr});
    const auto start = std::chrono::steady_clock::now();
    ovra::bridge::shutdown_worker_registries({&first, &second});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
}
