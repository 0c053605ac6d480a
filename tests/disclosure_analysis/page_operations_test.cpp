// The disclosure page's other operations: the report file and its PDF preview, the drug
// lookup, staging uploaded files, the customer tabs and a person's existing record files.

#include <sys/stat.h>

#include <chrono>
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPrinter>

#include "app/bridge/page_desk.h"
#include "app/common/base64.h"
#include "app/disclosure/result_store.h"
#include "app/documents/pdf_document.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/report_preview/pdf_preview.h"
#include "app/storage/security.h"
#include "tests/disclosure_analysis/disclosure_fixture.h"

namespace ovra::features::disclosure::test {
namespace {

class PageOperations : public DisclosureTest {};

TEST_F(PageOperations, SavingTheReportCleansThePageHtmlIntoTheTemplate) {
    store_records("12", false, false);
    bridge().saveDisclosureReportHtml(
        qs("12"), qs("<div class=\"container\"><h1>결과</h1><div class=\"group-actions\">복사</div></div>"), qs("3n5"));
    const fs::path report = result_dir("12", "3n5_simple") / "report.html";
    const std::string text = testing::read_bytes(report);
    EXPECT_NE(text.find("<body class=\"disclosure-report\">\n    \n    <h1>결과</h1>\n  </body>"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("report-body-fallback"), std::string::npos);
    EXPECT_EQ(text.find("group-actions"), std::string::npos);
    // The planner is told that it was saved and where the PDF is made.
    EXPECT_EQ(toasts(), std::vector<std::string>{"고지의무 분석 레포트를 저장했습니다. PDF 파일은 [PDF 미리보기 · "
                                                 "저장]에서 만들 수 있습니다.|success"});

    // A code that names no customer writes nothing and says why.
    for (const char* code : {"../x", "CON", "_"})
        bridge().saveDisclosureReportHtml(qs(code), qs("<p>a</p>"));
    EXPECT_EQ(toasts(),
              (std::vector<std::string>{"고지의무 분석 레포트를 저장했습니다. PDF 파일은 [PDF 미리보기 · "
                                        "저장]에서 만들 수 있습니다.|success",
                                        "고지의무 리포트 저장 실패: 고객 코드가 올바르지 않습니다: ../x|error",
                                        "고지의무 리포트 저장 실패: 등록되지 않은 고객입니다: CON|error",
                                        "고지의무 리포트 저장 실패: 등록되지 않은 고객입니다: _|error"}));
    EXPECT_FALSE(fs::exists(customer_register::_test_db_dir() / "CON"));
    EXPECT_FALSE(fs::exists(customer_register::_test_db_dir() / "_"));
}

// A report sent in pieces whose text did not arrive whole (its page went, its call came too
// late, it was over the desk's bound) is not saved: the stored report stays as it was, and
// nothing says it was saved.
TEST_F(PageOperations, AReportWhoseTextDidNotArriveLeavesTheStoredOneAsItWas) {
    using namespace std::chrono_literals;
    store_records("12", false, false);
    auto now = std::chrono::steady_clock::time_point{};
    ovra::bridge::PageDesk desk(bridge().parcels(), &bridge(), nullptr, [&] { return now; });
    const QString body = qs("<h1>저장된 결과</h1>") + QString(5000000, u'가');
    desk.putPiece(qs("text-1"), body);
    ASSERT_EQ(desk.callWithPieces(qs("saveDisclosureReportHtmlForCriteria"), {qs("12"), qs("text-1"), qs("3n5")}, {1}),
              QVariant());
    const fs::path report = result_dir("12", "3n5_simple") / "report.html";
    const std::string saved = testing::read_bytes(report);
    ASSERT_NE(saved.find("<h1>저장된 결과</h1>"), std::string::npos);
    const std::vector<std::string> told = toasts();
    ASSERT_EQ(told.size(), 1u);

    const std::vector<std::pair<std::function<void(const QString&)>, const char*>> losses{
        {[&](const QString&) { desk.drop_pieces(); }, ovra::bridge::PIECES_GONE_TEXT},
        {[&](const QString&) { now += ovra::bridge::PIECED_CALL_BOUND + 1ms; }, ovra::bridge::PIECES_GONE_TEXT},
        {[&](const QString& id) { desk.putPiece(id, QString(ovra::bridge::MAX_PIECED_CHARS, u'나')); },
         ovra::bridge::PIECES_TOO_LARGE_TEXT},
    };
    int n = 1;
    for (const auto& [lose, sentence] : losses) {
        const QString id = qs("text-") + QString::number(++n);
        desk.putPiece(id, qs("<h1>새 결과</h1>"));
        lose(id);
        desk.putPiece(qs("text-other"), qs("x"));  // a later piece finds the overdue text
        EXPECT_EQ(desk.callWithPieces(qs("saveDisclosureReportHtmlForCriteria"), {qs("12"), id, qs("3n5")}, {1}),
                  QVariant(QVariantMap{{qs("refused"), QString::fromUtf8(sentence)}}))
            << n;
        EXPECT_EQ(testing::read_bytes(report), saved) << n;
        EXPECT_EQ(toasts(), told) << n;
    }
}

TEST_F(PageOperations, ExportAndPreviewNeedAStoredReport) {
    bridge().exportDisclosureReportPdf(qs("12"));
    EXPECT_EQ(toasts(),
              std::vector<std::string>{"PDF 출력 실패: PDF 출력용 레포트가 없습니다. 먼저 분석을 실행하세요.|error"});
    bridge().previewDisclosureReportPdf(qs("12"), qs("   "));
    ASSERT_EQ(data_events("disclosure_report_preview_failed").size(), 1u);
    EXPECT_EQ(data_events("disclosure_report_preview_failed")[0].args[1],
              "PDF 출력용 레포트가 없습니다. 먼저 분석을 실행하세요.");

    testing::write_bytes(result_dir("12", "33155_general") / "report.html", "\n  \n");
    bridge().exportDisclosureReportPdfForCriteria(qs("12"), qs("33155"));
    EXPECT_EQ(toasts().back(), "PDF 출력 실패: PDF로 저장할 본문이 비어 있습니다. 분석을 다시 실행해 주세요.|error");
    EXPECT_TRUE(bridge()._pdf_preview_dialogs.empty());
}

TEST_F(PageOperations, APreviewStoresTheBodyAndShowsTheDialogOnceItsPdfIsReady) {
    store_records("12", false, false);
    bridge().previewDisclosureReportPdf(qs("12"), qs("<h1>고지의무 결과</h1>"), qs("33155"));
    EXPECT_NE(testing::read_bytes(result_dir("12", "33155_general") / "report.html").find("<h1>고지의무 결과</h1>"),
              std::string::npos);
    ASSERT_EQ(bridge()._pdf_preview_dialogs.size(), 1u);
    auto* dialog = qobject_cast<QDialog*>(bridge()._pdf_preview_dialogs[0]);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(wait_for("disclosure_report_preview_ready", 1, 60000), "{}");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle().toStdString(), "고지의무 분석 레포트 PDF 미리보기");
    delete dialog;
    EXPECT_TRUE(bridge()._pdf_preview_dialogs.empty());
}

// "출력" prints the report's pages with their text, not the viewer's blank sheet, and says so
// only once it printed.
TEST_F(PageOperations, ThePrintedReportHoldsTheReportsText) {
    store_records("12", false, false);
    bridge().previewDisclosureReportPdf(qs("12"), qs("<h1>고지의무 결과</h1><p>담낭 결석 K802 고지 대상</p>"),
                                        qs("33155"));
    EXPECT_EQ(wait_for("disclosure_report_preview_ready", 1, 60000), "{}");
    ASSERT_EQ(bridge()._pdf_preview_dialogs.size(), 1u);
    auto* dialog = qobject_cast<report_preview::PdfFilePreviewDialog*>(bridge()._pdf_preview_dialogs[0]);
    ASSERT_NE(dialog, nullptr);

    const report_preview::PreviewPrompts saved = report_preview::preview_prompts();
    const fs::path printed = m_root.path() / "printed.pdf";
    std::vector<std::string> boxes;
    report_preview::preview_prompts().choose_printer = [&](QWidget*, QPrinter& printer, const QString&) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(printed.string()));
        return true;
    };
    report_preview::preview_prompts().message = [&](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
        boxes.push_back(text.toStdString());
    };
    dialog->_print_pdf_file();
    EXPECT_TRUE(testing::wait_until([&] { return !dialog->printing(); }, 30000));
    report_preview::preview_prompts() = saved;
    EXPECT_EQ(boxes, std::vector<std::string>{"프린트 출력을 완료했습니다."});
    const auto pdf = documents::PdfDocument::open(printed);
    ASSERT_GE(pdf->page_count(), 1);
    const std::string text = pdf->page_text(0);
    EXPECT_NE(text.find("고지의무 결과"), std::string::npos) << text;
    EXPECT_NE(text.find("담낭 결석 K802 고지 대상"), std::string::npos) << text;
    delete dialog;
}

// The temporary report lies in clear: closing its window takes it along, and so does the
// session's end for a window still open.
TEST_F(PageOperations, AClosedPreviewAndASessionsEndTakeTheTemporaryReportAlong) {
    store_records("12", false, false);
    const auto open_preview = [&](size_t nth) {
        bridge().previewDisclosureReportPdf(qs("12"), qs("<h1>고지의무 결과</h1>"), qs("33155"));
        EXPECT_EQ(wait_for("disclosure_report_preview_ready", nth, 60000), "{}");
        EXPECT_EQ(bridge()._pdf_preview_dialogs.size(), 1u);
        return QPointer<report_preview::PdfFilePreviewDialog>(
            qobject_cast<report_preview::PdfFilePreviewDialog*>(bridge()._pdf_preview_dialogs.at(0)));
    };
    QPointer<report_preview::PdfFilePreviewDialog> closed = open_preview(1);
    ASSERT_FALSE(closed.isNull());
    const fs::path first = closed->tmp_dir().toStdString();
    ASSERT_TRUE(fs::exists(first / "고지의무 분석 레포트.pdf")) << first;
    closed->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(bridge()._pdf_preview_dialogs.empty());

    QPointer<report_preview::PdfFilePreviewDialog> open = open_preview(2);
    ASSERT_FALSE(open.isNull());
    const fs::path second = open->tmp_dir().toStdString();
    ASSERT_TRUE(fs::exists(second)) << second;
    bridge().shutdown();
    EXPECT_TRUE(open.isNull());
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(bridge()._pdf_preview_dialogs.empty());
}

TEST_F(PageOperations, WithProtectionOnTheReportIsStoredProtectedLikeTheResult) {
    m_root.set_local_encryption(true);
    store_records("12", false, false);
    bridge().previewDisclosureReportPdf(qs("12"), qs("<h1>고지의무 결과</h1>"), qs("33155"));
    const fs::path report = result_dir("12", "33155_general") / "report.html";
    EXPECT_TRUE(storage::is_file_encrypted(report));
    EXPECT_EQ(testing::read_bytes(report).find("고지의무 결과"), std::string::npos);
    EXPECT_NE(storage::read_decrypted_text(report).find("<h1>고지의무 결과</h1>"), std::string::npos);
    // Read back for the PDF as it was written.
    EXPECT_EQ(wait_for("disclosure_report_preview_ready", 1, 60000), "{}");
    ASSERT_EQ(bridge()._pdf_preview_dialogs.size(), 1u);
    delete bridge()._pdf_preview_dialogs[0];
}

TEST_F(PageOperations, DrugLookupOpensOnlyWebAddresses) {
    struct Case {
        Json drugs;
        std::string opened;
    };
    const std::string search = DRUG_SEARCH_URL + "%EC%98%88%EC%8B%9C%EC%A0%95";
    const std::vector<Case> cases = {
        {Json::object(), search},
        {Json{{"예시정500밀리그램(성분명)", "file:///etc/passwd"}}, search},
        {Json{{"예시정500밀리그램(성분명)", "https://drugs.example/item/1"}}, "https://drugs.example/item/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        m_server.reset();
        m_server.set_state({{"drugs", c.drugs}});
        m_opened.clear();
        bridge().openDrugInfo(qs("  예시정500밀리그램(성분명) "));
        ASSERT_TRUE(testing::wait_until([&] { return !m_opened.empty(); }));
        EXPECT_EQ(m_opened, std::vector<std::string>{c.opened});
        // The server gets the whole name, not the search term.
        const Json asked = m_server.requests("/webapp/drug_itemseq.php");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0]["query"]["name"], "예시정500밀리그램(성분명)");
    }
    m_opened.clear();
    bridge().openDrugInfo(qs("  "));
    settle_workers();
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(PageOperations, StagingUploadedFiles) {
    bridge().processDisclosurePdfFiles(qs("not json"), qs(""));
    EXPECT_EQ(toasts(), std::vector<std::string>{"진료 기록 파일 업로드 실패: 잘못된 파일 데이터입니다.|error"});
    EXPECT_TRUE(bridge()._data_fetch_threads.empty());

    for (const char* empty : {"[]", "null", "{}", R"([{"name": " ", "content_base64": "YQ=="}])"}) {
        SCOPED_TRACE(empty);
        make_bridge();
        bridge().processDisclosurePdfFiles(QString::fromUtf8(empty), qs(""));
        EXPECT_EQ(wait_for("records_stage_failed"), "처리할 파일이 없습니다.");
        settle_workers();
        EXPECT_EQ(toasts(), std::vector<std::string>{"진료 기록 파일 업로드 실패: 처리할 파일이 없습니다.|error"});
    }

    // Good files become one session of the disclosure page, listed among the tabs.
    make_bridge();
    const Json files = Json::array({Json{{"name", "C:\\docs\\[1] 홍길동 기본진료내역.csv"},
                                         {"content_base64", common::base64_encode(record_csv("basic_utf8.csv"))}},
                                    Json{{"name", "../[1] 홍길동 세부진료내역.csv"},
                                         {"content_base64", common::base64_encode(record_csv("detail_utf8.csv"))}}});
    bridge().processDisclosurePdfFiles(QString::fromStdString(files.dump()), qs(" 1990-01-02 "));
    const Json workspace = common::json_parse(wait_for("records"));
    settle_workers();
    EXPECT_EQ(toasts(), std::vector<std::string>{"진료 기록 파일을 불러왔습니다.|success"});
    EXPECT_EQ(workspace["skipped_files"], Json::array());
    const Json sessions = ovra::features::temp_sessions::list_sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["source"], "disclosure_pdf_upload");
    const std::string code = "__temp_records__:" + sessions[0]["session_id"].get<std::string>();

    bridge().getDisclosureTabsLite();
    const Json tabs = common::json_parse(wait_for("disclosure_tabs_lite"));
    ASSERT_EQ(tabs["customers"].size(), 1u);
    EXPECT_EQ(tabs["customers"][0]["code"], code);
    EXPECT_EQ(tabs["customers"][0]["is_temp_session"], true);
    EXPECT_EQ(tabs["customers"][0]["temp_source"], "disclosure_pdf_upload");

    bridge().getDisclosureExistingFiles(QString::fromStdString(code));
    const Json existing = common::json_parse(data_events("disclosure_existing_files").at(0).args[1]);
    ASSERT_EQ(existing.size(), 2u);
    EXPECT_EQ(existing[0]["kind"], "basic");
    EXPECT_EQ(existing[1]["kind"], "detail");
    EXPECT_FALSE(existing[0].contains("is_auto"));

    // The session is analysed like a customer; its results live in the session's folder.
    bridge().runDisclosureAnalysis(QString::fromStdString(code), qs("33155"));
    const Json shown = common::json_parse(wait_for("disclosure_analysis"));
    EXPECT_EQ(shown["result"]["customer_id"], code);
    EXPECT_EQ(shown["result"]["stage1"][0]["label"], code);
    wait_for("disclosure_ai_updated");
    const fs::path session_root =
        ovra::features::temp_sessions::temp_records_dir() / sessions[0]["session_id"].get<std::string>();
    EXPECT_TRUE(fs::exists(ovra::disclosure::get_result_path(session_root, code, "33155_general")));
}

TEST_F(PageOperations, ExistingFilesOfACustomer) {
    bridge().getDisclosureExistingFiles(qs("12"));
    bridge().getDisclosureExistingFiles(qs(""));
    store_records("12", true, false);
    bridge().getDisclosureExistingFiles(qs("12"));
    const auto answers = data_events("disclosure_existing_files");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].args[1], "[]");
    EXPECT_EQ(answers[1].args[1], "[]");
    const Json listed = common::json_parse(answers[2].args[1]);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "[12] 기본진료내역.csv");
    EXPECT_EQ(listed[0]["kind"], "basic");
    EXPECT_EQ(listed[0]["size"], static_cast<long long>(record_csv("basic_utf8.csv").size()));
    EXPECT_EQ(listed[0]["is_auto"], false);
    EXPECT_EQ(listed[1]["kind"], "detail");
}

// A stored result is told apart from the customer's record files once they are no longer those
// it was made from: one stored or removed after it, whatever times the file itself carries;
// other files of the folder and the records' own merge do not count.
class ResultFiles : public DisclosureTest {
protected:
    static long long nanos(const struct timespec& time) { return time.tv_sec * 1'000'000'000LL + time.tv_nsec; }
    static long long changed_at(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return nanos(st.st_mtim);
    }
    // Waits until the file system stamps files well after the stored result of the customer, so
    // that what the test does next comes after it.
    void wait_past_result(const std::string& code) {
        const long long made = changed_at(result_dir(code, "33155_general") / "meta.json");
        const fs::path probe = m_root.path() / "clock_probe";
        EXPECT_TRUE(testing::wait_until([&] {
            testing::write_bytes(probe, "x");
            return changed_at(probe) > made + 200'000'000LL;
        }));
    }
    // The customer's three tables and a result stored after them.
    fs::path stored_then_later(const std::string& code) {
        const fs::path folder = store_records(code);
        ovra::disclosure::save_disclosure_result(customer_register::_test_db_dir(), code, Json{{"customer_id", code}},
                                                 {.criteria = "33155_general"});
        wait_past_result(code);
        return folder;
    }
    std::string changed(const std::string& code, const char* criteria = "33155") {
        return bridge().getDisclosureResultFilesChanged(qs(code), qs(criteria)).toStdString();
    }
    // The analysis run and its AI phase done, the n-th of the test.
    void analysed(const std::string& code, size_t nth) {
        bridge().runDisclosureAnalysis(qs(code), qs("33155"));
        wait_for("disclosure_ai_updated", nth);
        settle_workers();
    }
};

TEST_F(ResultFiles, AResultIsNoLongerTheFilesOnceOneIsStoredOrRemovedAfterIt) {
    const fs::path old_copy = m_root.path() / "old" / "[12] 처방조제내역 2.csv";
    testing::write_bytes(old_copy, record_csv("prescription_utf8.csv"));
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&) {}, false},
        {"another file of the folder", [](const fs::path& f) { testing::write_bytes(f / "memo.json", "{}"); }, false},
        {"the records' merge written again",
         [](const fs::path& f) { testing::write_bytes(f / "_merged_basic_records.csv", record_csv("basic_utf8.csv")); },
         false},
        {"a record file stored",
         [](const fs::path& f) { testing::write_bytes(f / "[12] 기본진료내역 2.csv", record_csv("basic_utf8.csv")); },
         true},
        // A copy keeps the original's modification time, from before the result.
        {"an old record file copied in",
         [&](const fs::path& f) { common::copy_file_with_times(old_copy, f / old_copy.filename()); }, true},
        {"a record file removed", [](const fs::path& f) { fs::remove(f / "[12] 처방조제내역.csv"); }, true},
        {"a record file removed, then one stored",
         [](const fs::path& f) {
             fs::remove(f / "[12] 세부진료내역.csv");
             testing::write_bytes(f / "[12] 세부진료내역 2.csv", record_csv("detail_utf8.csv"));
         },
         true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        fs::remove_all(customer_register::_test_db_dir() / "12");
        each.change(stored_then_later("12"));
        // A result stored without what its files held cannot tell a removal from an addition.
        const std::string expected = each.changed ? "changed" : "";
        EXPECT_EQ(changed("12"), expected);
        EXPECT_EQ(changed("12", "33155_general"), expected);
        // No result of that criteria is stored.
        EXPECT_EQ(changed("12", "3n5"), "");
    }
    EXPECT_EQ(changed("99"), "");
    EXPECT_EQ(changed("__temp_records__:s1"), "");
    EXPECT_EQ(changed("../x"), "");
}

// A result the analysis made keeps what its record files held: it is marked exactly when that
// content is no longer the customer's, whatever names, times or protection the files have now,
// and nothing stored later beside it clears the mark.
TEST_F(ResultFiles, AResultIsMarkedByTheRecordContentItWasMadeFrom) {
    const std::string basic = "[12] 기본진료내역.csv";
    const std::string detail = "[12] 세부진료내역.csv";
    const std::string rx = "[12] 처방조제내역.csv";
    const std::string basic_text = record_csv("basic_utf8.csv");
    // The same table less its last visit.
    const std::string fewer_visits = basic_text.substr(0, basic_text.rfind('\n', basic_text.size() - 2) + 1);
    ASSERT_LT(fewer_visits.size(), basic_text.size());
    const auto protect = [&](const fs::path& folder, bool on) {
        m_root.set_local_encryption(on);
        for (const std::string& name : {basic, detail, rx}) {
            if (on)
                ASSERT_TRUE(storage::encrypt_file_in_place(folder / name));
            else
                ASSERT_TRUE(storage::decrypt_file_in_place(folder / name));
        }
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&) {}, ""},
        {"the linked coverage CSV deleted", [](const fs::path& f) { fs::remove(f / "보장분석_12.csv"); }, ""},
        {"the original PDF deleted", [](const fs::path& f) { fs::remove(f / "[12] 기본진료내역.pdf"); }, ""},
        {"protection switched on", [&](const fs::path& f) { protect(f, true); }, ""},
        {"protection switched on and off",
         [&](const fs::path& f) {
             protect(f, true);
             protect(f, false);
         },
         ""},
        {"the file names de-identified",
         [&](const fs::path& f) {
             for (const std::string& name : {basic, detail, rx})
                 fs::rename(f / name, f / ("[12] " + name.substr(5, name.size() - 9) + " 1.csv"));
         },
         ""},
        {"a backup of the same files restored",
         [&](const fs::path& f) {
             for (const std::string& name : {basic, detail, rx}) {
                 const std::string bytes = testing::read_bytes(f / name);
                 fs::remove(f / name);
                 testing::write_bytes(f / name, bytes);
             }
         },
         ""},
        {"a copy of a held file under another name",
         [&](const fs::path& f) { fs::copy_file(f / detail, f / "[12] 세부진료내역 사본.csv"); }, ""},
        {"a record file deleted", [&](const fs::path& f) { fs::remove(f / rx); }, "removed"},
        {"a record file of other content added",
         [&](const fs::path& f) { testing::write_bytes(f / "[12] 기본진료내역 2.csv", fewer_visits); }, "added"},
        // The file is still there: its content changed, it was not deleted.
        {"a record file replaced by other content",
         [&](const fs::path& f) { testing::write_bytes(f / basic, fewer_visits); }, "added"},
        {"a record file deleted, then the AI answer stored",
         [&](const fs::path& f) {
             fs::remove(f / rx);
             const bool stored = handler()
                                     ._commit_disclosure_result(
                                         "12", "33155_general", std::nullopt,
                                         [](Json latest) {
                                             Json result = std::move(latest["result"]);
                                             result["ai_pending"] = false;
                                             result["stage2"] = Json{{"summary", "AI 답변"}};
                                             return result;
                                         },
                                         false)
                                     .first;
             EXPECT_TRUE(stored);
         },
         "removed"},
    };
    size_t runs = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        m_root.set_local_encryption(false);
        fs::remove_all(customer_register::_test_db_dir() / "12");
        const fs::path folder = store_records("12");
        testing::write_bytes(folder / "보장분석_12.csv", "보험사,상품명\n가나생명,건강보험\n");
        testing::write_bytes(folder / "[12] 기본진료내역.pdf", "%PDF-1.4\n");
        analysed("12", ++runs);
        ASSERT_TRUE(fs::exists(result_dir("12", "33155_general") / "sources.json"));
        each.change(folder);
        EXPECT_EQ(changed("12"), each.expected);
    }
}

// A result made from files since changed is no ground for another criteria's, and the analysis
// run again is made from the files as they are.
TEST_F(ResultFiles, AResultMadeFromChangedFilesIsNeitherCarriedOverNorLeftChanged) {
    const fs::path folder = store_records("12");
    analysed("12", 1);
    EXPECT_EQ(changed("12"), "");
    fs::remove(folder / "[12] 처방조제내역.csv");
    EXPECT_EQ(changed("12"), "removed");
    EXPECT_EQ(bridge().getDisclosureResultForCriteria(qs("12"), qs("3n5")).toStdString(), "");
    EXPECT_FALSE(fs::exists(result_dir("12", "3n5_simple")));

    analysed("12", 2);
    EXPECT_EQ(changed("12"), "");
    // Derived from the same files, another criteria's result keeps what they held.
    EXPECT_NE(bridge().getDisclosureResultForCriteria(qs("12"), qs("3n5")).toStdString(), "");
    EXPECT_EQ(testing::read_bytes(result_dir("12", "3n5_simple") / "sources.json"),
              testing::read_bytes(result_dir("12", "33155_general") / "sources.json"));
    EXPECT_EQ(changed("12", "3n5"), "");
    fs::remove(folder / "[12] 세부진료내역.csv");
    EXPECT_EQ(changed("12", "3n5"), "removed");

    // Removed with the result.
    ASSERT_TRUE(ovra::disclosure::delete_disclosure_result(customer_register::_test_db_dir(), "12", "3n5_simple"));
    EXPECT_FALSE(fs::exists(result_dir("12", "3n5_simple") / "sources.json"));
}

}  // namespace
}  // namespace ovra::features::disclosure::test
