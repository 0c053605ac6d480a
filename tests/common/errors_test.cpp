// Operating-system failures as a planner reads them: a Korean sentence, the system's words
// in brackets.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/json.h"
#include "app/common/text.h"

namespace ovra {
namespace {

TEST(OsFailures, EachCodeGetsItsSentenceWithTheSystemsWordsInBrackets) {
    struct Case {
        int code;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {ENOENT, "파일이나 폴더를 찾을 수 없습니다. ([Errno 2] No such file or directory: '/d/고객.csv')"},
             {EACCES, "파일이나 폴더에 접근할 권한이 없습니다. ([Errno 13] Permission denied: '/d/고객.csv')"},
             {EPERM, "파일이나 폴더에 접근할 권한이 없습니다. ([Errno 1] Operation not permitted: '/d/고객.csv')"},
             {ENOSPC, "저장 공간이 부족합니다. ([Errno 28] No space left on device: '/d/고객.csv')"},
             {ENAMETOOLONG, "파일 이름이 너무 깁니다. ([Errno 36] File name too long: '/d/고객.csv')"},
             {EISDIR, "파일 자리에 폴더가 있습니다. ([Errno 21] Is a directory: '/d/고객.csv')"},
             {ENOTDIR, "폴더 자리에 파일이 있습니다. ([Errno 20] Not a directory: '/d/고객.csv')"},
             {EEXIST, "같은 이름의 파일이나 폴더가 이미 있습니다. ([Errno 17] File exists: '/d/고객.csv')"},
             {EROFS, "읽기 전용 위치에는 쓸 수 없습니다. ([Errno 30] Read-only file system: '/d/고객.csv')"},
             {EBUSY, "파일을 다른 프로그램이 사용하고 있습니다. ([Errno 16] Device or resource busy: '/d/고객.csv')"},
             {EMFILE, "한꺼번에 열린 파일이 너무 많습니다. ([Errno 24] Too many open files: '/d/고객.csv')"},
             {ETIMEDOUT, "응답을 기다리는 시간이 지났습니다. ([Errno 110] Connection timed out: '/d/고객.csv')"},
             {EXDEV, "파일 작업을 마치지 못했습니다. ([Errno 18] Invalid cross-device link: '/d/고객.csv')"},
         }) {
        std::string message = "(none)";
        int code = 0;
        try {
            throw_os_error(c.code, "/d/고객.csv");
        } catch (const OSError& error) {
            message = error.what();
            code = error.code();
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(code, c.code);
    }
    // The kinds callers tell apart stay.
    EXPECT_THROW(throw_os_error(ENOENT, "x"), FileNotFoundError);
    EXPECT_THROW(throw_os_error(ETIMEDOUT, "x"), TimeoutError);
    EXPECT_EQ(os_failure_text(EIO, "cannot write /d/x"), "파일 작업을 마치지 못했습니다. (cannot write /d/x)");
}

TEST(OsFailures, PlannersReadAKoreanSentenceWithTheFileNameNeverTheSystemsEnglish) {
    namespace fs = std::filesystem;
    const fs::path gone = fs::temp_directory_path() / "ovra_no_such_dir" / "진료기록.pdf";
    const auto fs_error = [](std::errc code, const fs::path& path) {
        return fs::filesystem_error("cannot remove", path, std::make_error_code(code));
    };
    struct Case {
        std::function<void()> fail;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             // The standard library's own failures, as its calls raise them.
             {[&] { (void)fs::file_size(gone); }, "파일이나 폴더를 찾을 수 없습니다. (진료기록.pdf)"},
             {[&] { throw fs_error(std::errc::permission_denied, "/d/db/C1/고객.pdf"); },
              "파일이나 폴더에 접근할 권한이 없습니다. (고객.pdf)"},
             {[&] { throw fs_error(std::errc::no_space_on_device, "/d/db/C1/"); }, "저장 공간이 부족합니다. (C1)"},
             {[&] { throw fs_error(std::errc::device_or_resource_busy, "/d/x.csv"); },
              "파일을 다른 프로그램이 사용하고 있습니다. (x.csv)"},
             {[&] { throw fs_error(std::errc::cross_device_link, "/d/x.csv"); },
              "파일 작업을 마치지 못했습니다. (x.csv)"},
             {[&] { throw fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied)); },
              "파일이나 폴더에 접근할 권한이 없습니다."},
             {[] { throw std::ios_base::failure("basic_ios::clear: iostream error"); },
              "파일 작업을 마치지 못했습니다."},
             {[] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device)); },
              "저장 공간이 부족합니다."},
             // The program's own operating-system failures.
             {[] { throw_os_error(EACCES, "/d/고객.csv"); }, "파일이나 폴더에 접근할 권한이 없습니다. (고객.csv)"},
             {[] { throw_os_error(ENOENT, "/d/고객.csv"); }, "파일이나 폴더를 찾을 수 없습니다. (고객.csv)"},
             {[] { throw OSError(EIO, "cannot write the protection key"); }, "파일 작업을 마치지 못했습니다."},
             {[] { throw OSError(0, "임시 폴더를 만들 수 없습니다: 권한"); }, "임시 폴더를 만들 수 없습니다: 권한"},
             // Every other error of the program keeps its message.
             {[] { throw ValueError("x.txt 파일 형식은 심평원 기본에 맞지 않습니다."); },
              "x.txt 파일 형식은 심평원 기본에 맞지 않습니다."},
             {[] { throw KeyError("m"); }, "m"},
             {[] { common::json_parse("{bad"); }, "JSON 형식의 내용을 읽을 수 없습니다."},
             {[] { throw std::bad_alloc(); }, "메모리가 부족합니다."},
             {[] { throw std::out_of_range("vector::_M_range_check"); },
              "예기치 않은 오류로 작업을 마치지 못했습니다."},
         }) {
        std::string text = "(no error)";
        try {
            c.fail();
        } catch (const std::exception& error) {
            text = failure_text(error);
        }
        EXPECT_EQ(text, c.text);
    }
}

TEST(PlannerText, TheSystemsEnglishStaysInTheMessageAndThePlannerReadsKorean) {
    struct Case {
        std::function<void()> fail;
        std::string message;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {[] { throw DecodeError::undecodable_file("csv", "고객리스트.csv"); },
              "'csv' codec can't decode: Unable to decode 고객리스트.csv",
              "고객리스트.csv 파일의 글자를 읽을 수 없습니다. 파일이 손상되었거나 읽을 수 없는 인코딩입니다(UTF-8, "
              "CP949를 읽습니다). 백업에서 되살리거나 CSV(UTF-8)로 다시 저장한 뒤 시도해 주세요."},
             {[] {
                  common::HttpResponse{503, {}, "", {}}.raise_for_status("https://api.example/notices");
              },
              "503 Server Error for url: https://api.example/notices",
              "서버에 일시적인 문제가 있습니다 (HTTP 503). 잠시 후 다시 시도하세요."},
             {[] {
                  common::HttpResponse{401, {}, "", {}}.raise_for_status();
              },
              "401 Client Error", "서버가 요청을 거절했습니다 (HTTP 401). 다시 로그인한 뒤 시도하세요."},
             {[] {
                  common::HttpResponse{404, {}, "", {}}.raise_for_status();
              },
              "404 Client Error", "서버가 요청을 받아들이지 않았습니다 (HTTP 404)."},
             {[] { throw common::ConnectionError(ECONNREFUSED, "Couldn't connect to server"); },
              "Couldn't connect to server", "서버에 연결하지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시도하세요."},
             {[] { throw common::InvalidUrlError("Invalid URL 'x': No scheme supplied"); },
              "Invalid URL 'x': No scheme supplied", "접속할 주소가 올바르지 않습니다."},
             {[] { throw TimeoutError("Read timed out. (read timeout=25)"); }, "Read timed out. (read timeout=25)",
              "응답을 기다리는 시간이 지났습니다."},
             {[] { common::encode("메모 \xF0\x9F\x98\x80", "euc-kr"); },
              "'euc-kr' codec can't encode: illegal multibyte sequence",
              "EUC-KR로 저장할 수 없는 글자(이모지 등)가 있습니다. 그 글자를 지우거나 바꾼 뒤 다시 시도해 주세요."},
         }) {
        try {
            c.fail();
            ADD_FAILURE() << c.message;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(failure_text(error), c.text);
        }
    }
}

}  // namespace
}  // namespace ovra
