#include <gtest/gtest.h>

#include <algorithm>

#include "app/common/base64.h"
#include "app/common/csv.h"
#include "app/common/errors.h"

using namespace ovra::common;

TEST(Csv, ParsesQuotedCellsLineBreaksAndBlankLines) {
    const auto records = parse_csv("a,b\r\n\r\n\"x,\"\"y\"\"\",\"line1\r\nline2\"\n , \n,,\n");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1], (CsvRecord{"x,\"y\"", "line1\r\nline2"}));
    EXPECT_EQ(records[2], (CsvRecord{" ", " "}));
    EXPECT_EQ(records[3], (CsvRecord{"", "", ""}));
    EXPECT_EQ(parse_csv("a\"b,\"c\"d\n")[0], (CsvRecord{"a\"b", "cd"}));
}

TEST(Csv, WriterQuotesMinimally) {
    std::string out;
    append_csv_record(out, {"x,\"y\"", " plain ", "a\nb", ""});
    EXPECT_EQ(out, "\"x,\"\"y\"\"\", plain ,\"a\nb\",\r\n");
}

TEST(Csv, TableShortRecordsSurplusAndDuplicateHeaders) {
    const CsvTable t = csv_table_from_records(parse_csv("a,b,a\n1,2,3\n4\n5,6,7,8,9\n"));
    EXPECT_EQ(t.columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.get(t.rows[0], "a"), "3");  // the later column wins
    EXPECT_EQ(t.rows[1].values[1], std::nullopt);
    EXPECT_EQ(t.rows[1].values[0], std::nullopt);  // the missing later "a" has no value
    EXPECT_EQ(t.rows[2].surplus, (std::vector<std::string>{"8", "9"}));
    EXPECT_EQ(t.get(t.rows[1], "b", "-"), "-");
    EXPECT_EQ(json_compact(t.row_json(t.rows[2])), "{\"a\": \"7\", \"b\": \"6\", \"\": [\"8\", \"9\"]}");
}

TEST(Base64, RoundTripAndLenientDecoding) {
    for (std::string s : {"", "a", "ab", "abc", "abcd", "\x00\xff\x10"})
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    EXPECT_EQ(base64_encode("홍"), "7ZmN");
    EXPECT_EQ(base64_decode("YW J\njZA==garbage"), "abcd");
    EXPECT_EQ(base64_decode("YQ==YWJj"), "a");  // data after completing padding is ignored
    EXPECT_THROW(base64_decode("YWJ"), ovra::Base64Error);
    EXPECT_THROW(base64_decode("YWJjZ"), ovra::Base64Error);
    EXPECT_THROW(base64_decode("YQ="), ovra::Base64Error);

    // Long text wrapped in lines: whole groups and the groups a line break splits.
    std::string bytes;
    for (int k = 0; k < 1000; ++k)
        bytes.push_back(static_cast<char>(k * 37 % 256));
    std::string wrapped = base64_encode(bytes);
    EXPECT_EQ(wrapped.size(), 1336u);
    for (size_t at = 75; at < wrapped.size(); at += 77)
        wrapped.insert(at, "\r\n");
    EXPECT_EQ(base64_decode(wrapped), bytes);
    EXPECT_EQ(base64_decode("YWJjZGVm\nZ2g=YWJj"), "abcdefgh");

    // Megabytes are encoded in parts; the text is the same as group by group.
    std::string large(3'000'001, '\0');
    for (size_t k = 0; k < large.size(); ++k)
        large[k] = static_cast<char>(k * 131 % 251);
    std::string appended = "OVRA\n";
    base64_encode_append(appended, large);
    EXPECT_EQ(appended.substr(0, 9), "OVRA\nAIML");
    EXPECT_EQ(appended.substr(appended.size() - 4), base64_encode(large.substr(large.size() - 1)));
    EXPECT_EQ(base64_decode(std::string_view(appended).substr(5)), large);

    // Decoded in parts too: a part with a line break, padding or a lost character is read
    // leniently from there on.
    const std::string text = appended.substr(5);
    std::string broken = text;
    broken.insert(1'500'001, "\r\n");
    EXPECT_EQ(base64_decode(broken), large);
    EXPECT_EQ(base64_decode(text.substr(0, 2'400'000) + "YQ==" + text.substr(2'400'000)),
              large.substr(0, 1'800'000) + "a");
    EXPECT_THROW(base64_decode(text.substr(0, 1'500'001) + text.substr(1'500'002)), ovra::Base64Error);
}

TEST(Base64, TextMadeInPiecesIsTheOneShotText) {
    // Sizes around the stream's 192 KiB parts and its batches of eight, fed whole, byte by byte at the start, or in
    // pieces that straddle the parts.
    struct Case {
        size_t size;
        size_t piece;
    } cases[] = {{0, 1},
                 {1, 1},
                 {2, 1},
                 {3, 2},
                 {196'607, 196'607},
                 {196'608, 5},
                 {196'609, 196'609},
                 {400'000, 65'536},
                 {400'001, 70'001},
                 // Around the eight parts encoded together, and several times that.
                 {1'572'864, 1'572'864},
                 {1'572'865, 100'000},
                 {5'000'001, 3'000'000}};
    for (const Case& c : cases) {
        std::string bytes(c.size, '\0');
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<char>(k * 131 % 251);
        std::string text;
        size_t largest = 0;
        Base64Stream stream([&](std::string_view part) {
            text.append(part);
            largest = std::max(largest, part.size());
        });
        for (size_t at = 0; at < bytes.size(); at += c.piece)
            stream.feed(std::string_view(bytes).substr(at, c.piece));
        stream.finish();
        EXPECT_EQ(text, base64_encode(bytes)) << c.size << "/" << c.piece;
        EXPECT_LE(largest, 262'144u) << c.size;
    }
}

TEST(Base64, AStreamsFailingSinkFailsTheStream) {
    // A write that fails (a full disk) while later bytes are still fed is not passed over.
    for (size_t failing : {0u, 3u, 9u}) {
        size_t calls = 0;
        Base64Stream stream([&](std::string_view) {
            if (calls++ == failing)
                throw ovra::OSError(28, "No space left on device");
        });
        const std::string bytes(2'000'000, 'x');
        EXPECT_THROW(
            {
                for (size_t at = 0; at < bytes.size(); at += 65'536)
                    stream.feed(std::string_view(bytes).substr(at, 65'536));
                stream.finish();
            },
            ovra::OSError)
            << failing;
    }
}
