#include <gtest/gtest.h>

#include <cmath>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/json_shared_list.h"

using ovra::Json;
using namespace ovra::common;

TEST(JsonText, PrettyFormKeepsOrderAndHangul) {
    Json v = Json::object();
    v["b"] = 1;
    v["a"] = Json::array({1.0, "홍", nullptr});
    v["e"] = Json::object();
    v["l"] = Json::array();
    EXPECT_EQ(json_pretty(v),
              "{\n  \"b\": 1,\n  \"a\": [\n    1.0,\n    \"홍\",\n    null\n  ],\n  \"e\": {},\n  \"l\": []\n}");
    EXPECT_EQ(json_compact(v), "{\"b\": 1, \"a\": [1.0, \"홍\", null], \"e\": {}, \"l\": []}");
    EXPECT_EQ(json_canonical(v), "{\"a\":[1.0,\"홍\",null],\"b\":1,\"e\":{},\"l\":[]}");
    EXPECT_EQ(json_dense(v), "{\"b\":1,\"a\":[1.0,\"홍\",null],\"e\":{},\"l\":[]}");
    EXPECT_EQ(json_ascii(Json("홍\n")), "\"\\ud64d\\n\"");
}

TEST(JsonText, StringsWithEscapesBetweenPlainRuns) {
    const std::string text = "ab\"c\\d\ne\tf\x01g 홍, x";
    EXPECT_EQ(json_compact(Json(text)), "\"ab\\\"c\\\\d\\ne\\tf\\u0001g 홍, x\"");
    EXPECT_EQ(json_ascii(Json(text)), "\"ab\\\"c\\\\d\\ne\\tf\\u0001g \\ud64d, x\"");
    EXPECT_EQ(json_parse(json_compact(Json(text))), Json(text));
    EXPECT_EQ(json_parse("\"x\\/y\\u0041z\""), Json("x/yAz"));
    EXPECT_THROW(json_parse("\"a\nb\""), ovra::JsonError);
}

TEST(JsonText, AnObjectOfHeldMembersIsWrittenAsCompact) {
    const Json list = json_parse(R"([{"name": "홍\"길동", "files": [{"n": 1.5}, []]}, {}])");
    const Json none;
    const Json empty = Json::object();
    EXPECT_EQ(json_compact_object({{"b\n", &none}, {"a", &list}, {"e", &empty}}),
              json_compact(Json{{"b\n", nullptr}, {"a", list}, {"e", Json::object()}}));
    EXPECT_EQ(json_compact_object({{"a", &list}}),
              "{\"a\": [{\"name\": \"홍\\\"길동\", \"files\": [{\"n\": 1.5}, []]}, {}]}");
    EXPECT_EQ(json_compact_object({}), "{}");
}

TEST(JsonText, CompactFromPrettyEqualsCompact) {
    const Json nested = json_parse(
        R"({"a": [1, [], {}, [[]], {"b": {}}], "s": "x,\n  y, ", "k,": ",", "e": [""], "h": "홍 ,", "n": null,
            "f": -1.5, "t": true})");
    const Json cases[] = {nested, Json::array(), Json::object(), Json("a,\nb"), Json(3), Json::array({nested, nested})};
    for (const Json& value : cases) {
        for (int indent : {2, 4})
            EXPECT_EQ(json_compact_from_pretty(json_pretty(value, indent)), json_compact(value)) << json_compact(value);
        std::string appended = "[1, ";
        json_compact_from_pretty_append(appended, json_pretty(value));
        EXPECT_EQ(appended, "[1, " + json_compact(value));
    }
}

// A document of about 100,000 values: nested objects and arrays of several sizes, so that large
// ones are cut into parts and small ones are not.
Json large_document() {
    Json rows = Json::array();
    for (int i = 0; i < 8000; ++i)
        rows.push_back(Json{{"코드", "K" + std::to_string(i)}, {"days", i % 7}, {"tags", Json::array({i, "a,\n b"})}});
    Json groups = Json::object();
    for (int g = 0; g < 40; ++g) {
        Json members = Json::array();
        for (int i = 0; i < 200; ++i)
            members.push_back(Json{{"n", i}, {"empty", Json::object()}, {"list", Json::array()}});
        groups["g" + std::to_string(g)] = std::move(members);
    }
    return Json{
        {"a", 1}, {"stage", Json::array({Json{{"rows", rows}, {"groups", groups}, {"x", nullptr}}})}, {"z", "끝"}};
}

TEST(JsonText, LargeDocumentsWrittenAndCopiedInPartsMatchTheWholeForms) {
    const Json document = large_document();
    const std::string pretty = json_pretty(document);
    ASSERT_GT(pretty.size(), 1u << 20);
    EXPECT_EQ(json_pretty_parallel(document), pretty);
    EXPECT_EQ(json_pretty_parallel(document, 4), json_pretty(document, 4));
    EXPECT_EQ(json_compact_parallel(document), json_compact(document));
    EXPECT_EQ(json_compact_from_pretty(pretty), json_compact(document));
    std::string appended = "{\"result\": ";
    json_compact_from_pretty_append(appended, pretty);
    EXPECT_EQ(appended, "{\"result\": " + json_compact(document));
    const Json copy = json_copy_parallel(document);
    EXPECT_EQ(json_pretty(copy), pretty);
    // Small values take the one-thread forms.
    const Json small = Json::array({Json::object(), "x"});
    EXPECT_EQ(json_pretty_parallel(small), json_pretty(small));
    EXPECT_EQ(json_compact_parallel(small), json_compact(small));
    EXPECT_EQ(json_copy_parallel(small), small);
}

TEST(JsonSharedList, WrittenAsTheRecordsItSharesInEveryForm) {
    // "flagged" finds "records" one object out; "picked" finds the nearer "records" of its own.
    const Json records = json_parse(R"([{"id": 0, "홍": [1, 2]}, {"id": 1}, {"id": 2, "e": {}}])");
    Json shared = Json::object();
    shared["records"] = records;
    shared["summary"] = Json{{"n", 2}};
    shared["summary"]["flagged"] = json_shared_list("records", {2, 0, 2});
    shared["inner"] = Json{{"records", Json::array({"x", "y"})}, {"picked", json_shared_list("records", {1})}};
    shared["none"] = json_shared_list("records", {});
    Json copies = shared;
    copies["summary"]["flagged"] = Json::array({records[2], records[0], records[2]});
    copies["inner"]["picked"] = Json::array({"y"});
    copies["none"] = Json::array();

    EXPECT_EQ(json_pretty(shared), json_pretty(copies));
    EXPECT_EQ(json_pretty(shared, 4), json_pretty(copies, 4));
    EXPECT_EQ(json_compact(shared), json_compact(copies));
    EXPECT_EQ(json_canonical(shared), json_canonical(copies));
    EXPECT_EQ(json_dense(shared), json_dense(copies));
    EXPECT_EQ(json_ascii(shared), json_ascii(copies));
    EXPECT_TRUE(json_is_shared_list(shared["summary"]["flagged"]));
    EXPECT_FALSE(json_is_shared_list(records));
    EXPECT_TRUE(json_truthy(shared["summary"]["flagged"]));
    EXPECT_FALSE(json_truthy(shared["none"]));

    // A copy keeps the positions; a filled copy holds the copies.
    EXPECT_TRUE(json_is_shared_list(json_copy_parallel(shared)["summary"]["flagged"]));
    EXPECT_EQ(json_copy_filled_parallel(shared), copies);
}

TEST(JsonSharedList, LargeDocumentsWrittenInPartsMatchTheCopies) {
    // The shared list is most of the document, so the parts cut through it.
    Json document = large_document();
    Json& stage = document["stage"][0];
    std::vector<size_t> every_other;
    for (size_t i = 0; i < stage["rows"].size(); i += 2)
        every_other.push_back(i);
    Json copies = document;
    Json flagged = Json::array();
    for (size_t i : every_other)
        flagged.push_back(stage["rows"][i]);
    copies["stage"][0]["summary"] = Json{{"flagged", flagged}};
    stage["summary"] = Json{{"flagged", json_shared_list("rows", every_other)}};
    EXPECT_EQ(json_pretty_parallel(document), json_pretty(copies));
    EXPECT_EQ(json_compact_parallel(document), json_compact(copies));
    EXPECT_EQ(json_pretty(document), json_pretty(copies));
    EXPECT_EQ(json_copy_filled_parallel(document), copies);
    EXPECT_TRUE(json_is_shared_list(json_copy_parallel(document)["stage"][0]["summary"]["flagged"]));
}

TEST(JsonSharedList, APositionOutsideItsRecordsOrNoRecordsRaise) {
    const Json outside = Json{{"records", Json::array({1})}, {"flagged", json_shared_list("records", {1})}};
    const Json missing = Json{{"flagged", json_shared_list("records", {0})}};
    const Json not_a_list = Json{{"records", 1}, {"flagged", json_shared_list("records", {0})}};
    for (const Json* value : {&outside, &missing, &not_a_list}) {
        EXPECT_THROW(json_pretty(*value), ovra::ValueError);
        EXPECT_THROW(json_compact_parallel(*value), ovra::ValueError);
        EXPECT_THROW(json_copy_filled_parallel(*value), ovra::ValueError);
    }
    // A binary value of another kind is not JSON.
    EXPECT_THROW(json_compact(Json::binary({1, 2, 3})), ovra::ValueError);
}

TEST(JsonText, ReservedMembersKeepOrderAndValues) {
    Json object = json_parse(R"({"z": [1, {"q": "w"}], "a": "b"})");
    json_reserve_members(object, 6);
    EXPECT_GE(object.get_ref<Json::object_t&>().capacity(), 8u);
    object["m"] = 1;
    EXPECT_EQ(json_compact(object), R"({"z": [1, {"q": "w"}], "a": "b", "m": 1})");
}

TEST(JsonText, FreedValuesBecomeNullAtAnyDepth) {
    Json tree = json_parse(R"({"a": [1, "long enough to be on the heap", {"b": [[], {}, null]}], "c": {"d": "e"}})");
    tree["a key long enough to be on the heap"] = {{"flagged", json_shared_list("a", {0, 1})},
                                                   {"bytes", Json::binary({1, 2})}};
    // Far deeper than the walk goes: the rest is left to the library's own teardown.
    Json deep = Json::array();
    Json* at = &deep;
    for (int level = 0; level < 100000; ++level)
        at = &at->emplace_back(Json::array({"x"}));
    Json scalar = "text";
    for (Json* value : {&tree, &deep, &scalar}) {
        json_free(*value);
        EXPECT_TRUE(value->is_null());
    }
}

TEST(JsonText, NonFiniteNumbersRoundTrip) {
    Json v = json_parse("[NaN, Infinity, -Infinity, 1e400]");
    EXPECT_TRUE(std::isnan(v[0].get<double>()));
    EXPECT_EQ(v[1].get<double>(), INFINITY);
    EXPECT_EQ(v[2].get<double>(), -INFINITY);
    EXPECT_EQ(json_compact(v), "[NaN, Infinity, -Infinity, Infinity]");
}

// What json_parse makes of a text: its value's pretty form, or its error.
std::string read_whole(const std::string& text) {
    try {
        return json_pretty(json_parse(text));
    } catch (const ovra::JsonError& error) {
        return std::string("error: ") + error.what();
    }
}

std::string read_in_parts(const std::string& text) {
    try {
        return json_pretty(json_parse_parallel(text));
    } catch (const ovra::JsonError& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(JsonText, LargeTextsReadInPartsGiveTheWholeReadsValueOrError) {
    const Json document = large_document();
    const std::string pretty = json_pretty(document);
    EXPECT_EQ(json_pretty(json_parse_parallel(pretty)), pretty);
    EXPECT_EQ(read_in_parts(json_pretty(document, 4)), pretty);
    EXPECT_EQ(read_in_parts(json_compact(document)), pretty);

    // Items of one large array: duplicate keys, numbers and escapes at the edges of parts.
    std::string items = "[\n";
    for (int i = 0; i < 40000; ++i)
        items += R"(  {"a": 1, "s": "x\"]}\\", "a": )" + std::to_string(i) + "},\n  -0.5e3,\n";
    items += "  {}\n]";
    ASSERT_GT(items.size(), 1u << 20);
    ASSERT_EQ(read_in_parts(items), read_whole(items));
    EXPECT_EQ(json_parse_parallel(items)[2]["a"], 1);
    EXPECT_EQ(json_parse_parallel(items)[2]["s"], "x\"]}\\");

    const size_t middle = pretty.find(": \"K4000\"");
    ASSERT_NE(middle, std::string::npos);
    std::string deep = "[";
    for (int i = 0; i < 1001; ++i)
        deep += "[";
    deep += std::string(1001, ']') + "]";
    const auto changed = [&pretty, middle](size_t at, std::string_view with) {
        std::string text = pretty;
        text.replace(middle + at, with.size(), with);
        return text;
    };
    const std::string bad[] = {
        changed(0, " "),                                   // no ':' after a key
        changed(2, "{"),                                   // a bracket where a string was
        changed(3, "\n"),                                  // a line break inside a string
        changed(3, "\xC3("),                               // not UTF-8
        changed(3, "\x01"),                                // a control character
        pretty + "\n{}",                                   // extra data
        pretty.substr(0, pretty.size() - 1),               // unclosed
        items.substr(0, items.size() - 6) + deep + "\n]",  // too deep inside an item
    };
    for (const std::string& text : bad) {
        const std::string whole = read_whole(text);
        ASSERT_EQ(whole.rfind("error: ", 0), 0u) << text.substr(middle, 40);
        EXPECT_EQ(read_in_parts(text), whole);
    }
    // Small texts take the one-thread reader.
    EXPECT_EQ(json_parse_parallel("[1, {\"a\": 2}]"), json_parse("[1, {\"a\": 2}]"));
    EXPECT_THROW(json_parse_parallel("[1,]"), ovra::JsonError);
}

TEST(JsonText, StringsHoldingBracketsReadInPartsWhereverTheyStand) {
    // The reader looks at a text in blocks of 64 bytes: these strings start and end at every
    // place of a block and hold brackets, and every fifth holds escapes.
    std::string text = "[\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 30000; ++i) {
        std::string value = std::string(static_cast<size_t>(i % 67), 'x') + "]}[{";
        std::string written = value;
        if (i % 5 == 0) {
            value += "\"\\[";
            written += "\\\"\\\\[";
        }
        text += "  {\"s\": \"" + written + "\", \"n\": [" + std::to_string(i) + "]},\n";
        expected.push_back(std::move(value));
    }
    text += "  {}\n]";
    ASSERT_GT(text.size(), 1u << 20);
    ASSERT_EQ(read_in_parts(text), read_whole(text));
    const Json read = json_parse_parallel(text);
    ASSERT_EQ(read.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(read[i]["s"], expected[i]) << i;
        ASSERT_EQ(read[i]["n"][0], i) << i;
    }
    // A string left open at the end, and one whose last escape is cut off.
    const std::string cut = text.substr(0, text.size() - 3);
    for (const std::string& open : {cut + "\"]", cut + "\"\\"}) {
        ASSERT_EQ(read_whole(open).rfind("error: ", 0), 0u);
        EXPECT_EQ(read_in_parts(open), read_whole(open));
    }
}

TEST(JsonText, LaterDuplicateKeyWinsAtFirstPosition) {
    Json v = json_parse("{\"a\": 1, \"b\": 2, \"a\": 3}");
    EXPECT_EQ(json_compact(v), "{\"a\": 3, \"b\": 2}");
}

TEST(JsonText, RejectsByteOrderMarkAndBadText) {
    for (const char* bad : {"\xEF\xBB\xBF{}", "{", "", "  ", "{\"a\":1,}", "[1] x", "{'a': 1}", "nan"})
        EXPECT_THROW(json_parse(bad), ovra::JsonError) << bad;
    EXPECT_EQ(json_parse(" {\"k\": \"\\ud83d\\ude00\"} ")["k"], "😀");
}

TEST(JsonText, TruthinessAndText) {
    for (const char* empty : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
        EXPECT_FALSE(json_truthy(json_parse(empty))) << empty;
    for (const char* full : {"true", "1", "\"0\"", "[0]", "{\"a\":null}"})
        EXPECT_TRUE(json_truthy(json_parse(full))) << full;
    EXPECT_EQ(json_text(Json(3.0)), "3.0");
    EXPECT_EQ(json_text(Json(true)), "True");
    EXPECT_EQ(json_text(Json(nullptr)), "None");
}
