// The reply walk: first postal component in document order, and why nothing matched.
#include "FakeGeocoder.h"
#include "TestPrinting.h"
#include "geocode/Reply.h"

#include <QList>

#include <gtest/gtest.h>

#include <chrono>

using namespace marlet;
using namespace marlet::geocode;
using Kind = ReplyOutcome::Kind;

namespace marlet::geocode {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// that encloses ReplyOutcome. In the unnamed namespace below it would not be found, and a failed
// comparison would no longer show the kind by name. Whatever is neither of the first two kinds
// prints as "Failed", so a new kind needs a branch of its own here.
void PrintTo(Kind kind, std::ostream *out)
{
    *out << (kind == Kind::PostalCode     ? "PostalCode"
             : kind == Kind::NoPostalCode ? "NoPostalCode"
                                          : "Failed");
}
} // namespace marlet::geocode

namespace {

// What a table row expects of walkReply. Both fields are compared, so the right kind with the
// wrong text still fails the row.
struct Expected {
    Kind kind;
    // Its meaning follows the kind: the postal code's name, nothing, or the bare failure reason.
    // The "Lookup failed (...)" around a reason is added later by resultLine and does not belong
    // here.
    QString text;
};

// The bytes are decoded into a QString of its own, so the pointer may come from a temporary, as in
// the bracket row of NestingDepth. Being a C string, the name ends at its first NUL.
Expected code(const char *name)
{
    return {Kind::PostalCode, QString::fromUtf8(name)};
}
Expected noCode()
{
    // In Qt a null QString equals an empty one, so the walk may return either; a text with
    // anything in it fails the comparison.
    return {Kind::NoPostalCode, QString()};
}
// Reasons are compared character for character, so rewording one in the walk means changing the
// rows that name it.
Expected failed(const char *reason)
{
    return {Kind::Failed, QString::fromUtf8(reason)};
}

// Hands the raw bytes straight to walkReply, with no server between. A mismatch is reported at the
// lines in here, the same for each caller, which is why the table loops name their row with
// SCOPED_TRACE first.
void expectOutcome(const QByteArray &body, const Expected &expected)
{
    const ReplyOutcome outcome = walkReply(body);
    // EXPECT rather than ASSERT, so that a wrong kind does not hide the text, which often tells
    // why the kind is wrong.
    EXPECT_EQ(outcome.kind, expected.kind);
    EXPECT_EQ(outcome.text, expected.text);
}

// One component as the service writes it.
QByteArray component(const QByteArray &name, const QByteArray &types)
{
    // Both arguments are pasted in as they are. The name must already be escaped for JSON, and
    // bytes that are not UTF-8 pass through untouched, which BytesThatAreNoReply relies on. The
    // types are raw JSON, so a row can put a string, an object or "[5]" there. Long and short name
    // are equal, so a row that must tell them apart writes its component by hand.
    return R"({"long_name":")" + name + R"(","short_name":")" + name + R"(","types":)" + types + "}";
}

// Takes components already joined by commas; an empty argument gives an empty address_components
// array, not a missing one.
QByteArray result(const QByteArray &components)
{
    return R"({"address_components":[)" + components + "]}";
}

// Like result(), expects its elements joined by commas. The status is put in quotes here, so rows
// with a numeric or missing status, or with an error message, spell out the whole reply instead.
QByteArray reply(const QByteArray &results, const QByteArray &status = "OK")
{
    return R"({"results":[)" + results + R"(],"status":")" + status + R"("})";
}

// A component without a postal type. Put before another one, it shows that the walk goes on past
// components that do not match.
const QByteArray city = component("Reykjavik", R"(["locality","political"])");
const QByteArray postal101 = component("101", R"(["postal_code"])");

// A matching reply whose deepest value is nested `depth` levels (the top-level object is level 1).
QByteArray nestedReply(int depth)
{
    // Five levels are there already: the top object, results, the result, address_components and
    // the component. For a depth of 64 that leaves 59 arrays, at levels 6 to 64. The depth must be
    // at least 6: with no array at all, "deep" would have no value and the body would not be JSON.
    const int extra = depth - 5;
    // The component matches before "deep" is reached, so a reply that is too deep must be refused
    // although a postal code stands in front of the nesting.
    return R"({"results":[{"address_components":[{"long_name":"101","types":["postal_code"],"deep":)" +
           QByteArray(extra, '[') + QByteArray(extra, ']') + "}]}]}";
}

// `depth` objects, each the only member of the one around it.
QByteArray nestedObjects(int depth)
{
    QByteArray body;
    for (int i = 0; i < depth; ++i)
        body += R"({"a":)";
    // The innermost value is a number and adds no level, so the nesting is exactly `depth`. The
    // objects hold neither results nor a status, so within the limit the outcome is "no postal
    // code".
    return body + "1" + QByteArray(depth, '}');
}

} // namespace

// Whole replies as fixtures, with the many members the walk has to pass over, where the tables
// below use the smallest body that shows a rule.
TEST(WalkReply, RecordedReplies)
{
    struct Case {
        const char *file;
        Expected expected;
    };
    // The last row shows how a reason is built: the status, a colon and a blank, then the
    // service's error message.
    const Case cases[] = {
        {"SimpleReverseGeocodeResponse.json", code("11211")},
        {"ReverseGeocodeResponse.json", code("2000")}, // a later result carries 2017
        {"ReverseGeocodeWithKitaWardResponse.json", code("603-8361")},
        {"OverQueryLimitResponse.json", failed("OVER_QUERY_LIMIT: Please wait.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        expectOutcome(test::FakeGeocoder::fixture(c.file), c.expected);
    }
}

TEST(WalkReply, NamesOutsideAsciiComeThroughIntact)
{
    // The Kyoto reply with its first component, a name in kanji, made the postal one.
    QByteArray body = test::FakeGeocoder::fixture("ReverseGeocodeWithKitaWardResponse.json");
    // The quotes are part of the search, so a longer type that merely ends in "premise" is not
    // hit. With them the word is the 9 bytes replaced below.
    const qsizetype at = body.indexOf("\"premise\"");
    // Without the word in the fixture, indexOf gives -1 and the replacement would have no valid
    // place to go, so the test stops here.
    ASSERT_GT(at, 0);
    body.replace(at, 9, "\"postal_code\"");
    // Unchanged, the same fixture yields 603-8361. The name in kanji wins now because its
    // component comes earlier in the document.
    expectOutcome(body, code("北山鹿苑寺金閣寺"));
    // The postal mark, the long vowel and the full-width digit must come back as sent, not folded
    // to plain ASCII forms.
    expectOutcome(reply(result(component("〒603-8361 Kyōto １", R"(["postal_code"])"))),
                  code("〒603-8361 Kyōto １"));
    // One character of four UTF-8 bytes, which a QString holds as a surrogate pair; neither half
    // may get lost.
    expectOutcome(reply(result(component("\xF0\x9F\x98\x80", R"(["postal_code"])"))),
                  code("\xF0\x9F\x98\x80"));
}

// The rules for a match: a type must equal "postal_code" or "postal_code_prefix" exactly, case
// included; the two rank the same, so document order decides; and a match counts even beside an
// error status. Without a match, a status other than OK or ZERO_RESULTS becomes the failure
// reason.
TEST(WalkReply, MatchRuleTable)
{
    struct Case {
        const char *name;
        QByteArray body;
        Expected expected;
    };
    // For repeated members the last one counts as a whole: a match in a first results array is
    // dropped when an empty second one follows. Members count only at their own level, so "types"
    // and "long_name" outside a component match nothing. An empty long_name is still a name and
    // gives an empty postal code, unlike a missing one, which WrongJsonTypes expects to fail.
    const Case cases[] = {
        {"first result matches", reply(result(city + "," + postal101)), code("101")},
        {"second result only",
         reply(result(city) + "," + result(city + "," + component("105", R"(["postal_code"])"))),
         code("105")},
        {"the first of two results with codes",
         reply(result(postal101) + "," + result(component("2017", R"(["postal_code"])"))), code("101")},
        {"prefix component before code component",
         reply(result(component("10", R"(["postal_code_prefix"])") + "," + postal101)), code("10")},
        {"code component before prefix component",
         reply(result(postal101 + "," + component("10", R"(["postal_code_prefix"])"))), code("101")},
        {"both types, code first", reply(result(component("7", R"(["postal_code","postal_code_prefix"])"))),
         code("7")},
        {"both types, prefix first", reply(result(component("8", R"(["postal_code_prefix","postal_code"])"))),
         code("8")},
        {"postal type among others", reply(result(component("9", R"(["political","postal_code","x"])"))),
         code("9")},
        {"case differs", reply(result(component("1", R"(["Postal_code"])"))), noCode()},
        {"upper case", reply(result(component("1", R"(["POSTAL_CODE"])"))), noCode()},
        {"longer than the type", reply(result(component("1", R"(["postal_code_x"])"))), noCode()},
        {"begins the type", reply(result(component("1", R"(["postal"])"))), noCode()},
        {"trailing blank", reply(result(component("1", R"(["postal_code "])"))), noCode()},
        {"postal_town is no code", reply(result(component("1", R"(["postal_town"])"))), noCode()},
        {"type under another member", reply(result(R"({"long_name":"1","kinds":["postal_code"]})")),
         noCode()},
        {"no results member", R"({"status":"OK"})", noCode()},
        {"empty object", "{}", noCode()},
        {"empty results", reply(""), noCode()},
        {"empty results, no status", R"({"results":[]})", noCode()},
        {"result without address_components", reply(R"({"formatted_address":"x"})"), noCode()},
        {"empty address_components", reply(result("")), noCode()},
        {"component without types", reply(result(R"({"long_name":"1"})")), noCode()},
        {"empty types", reply(result(component("1", "[]"))), noCode()},
        {"missing members do not end the walk",
         reply(R"({"formatted_address":"x"},)" + result(R"({"long_name":"1"},)" + postal101)), code("101")},
        {"ZERO_RESULTS", reply("", "ZERO_RESULTS"), noCode()},
        {"REQUEST_DENIED with a message",
         R"({"error_message":"You must use an API key.","results":[],"status":"REQUEST_DENIED"})",
         failed("REQUEST_DENIED: You must use an API key.")},
        {"status without message", R"({"results":[],"status":"UNKNOWN_ERROR"})", failed("UNKNOWN_ERROR")},
        {"status, no results member", R"({"status":"INVALID_REQUEST"})", failed("INVALID_REQUEST")},
        {"message that is no text", R"({"status":"OVER_DAILY_LIMIT","error_message":7})",
         failed("OVER_DAILY_LIMIT")},
        {"a match wins over the status",
         R"({"error_message":"m","status":"REQUEST_DENIED","results":[)" + result(postal101) + "]}",
         code("101")},
        {"a % in the name stays", reply(result(component("50%d%@%1", R"(["postal_code"])"))),
         code("50%d%@%1")},
        {"escapes in the name are decoded",
         reply(result(R"({"long_name":"a\"b\\c\u00e9","types":["postal_code"]})")), code("a\"b\\c\xC3\xA9")},
        {"empty name", reply(result(component("", R"(["postal_code"])"))), code("")},
        {"duplicate key: the last wins", R"({"results":[],"results":[)" + result(postal101) + "]}",
         code("101")},
        {"duplicate status: the last wins", R"({"status":"REQUEST_DENIED","status":"OK","results":[]})",
         noCode()},
        {"duplicate long_name: the last wins",
         reply(result(R"({"long_name":1,"long_name":"102","types":["postal_code"]})")), code("102")},
        {"duplicate results: an earlier match is superseded",
         R"({"results":[)" + result(postal101) + R"(],"results":[]})", noCode()},
        {"duplicate address_components: the last wins",
         reply(R"({"address_components":[)" + postal101 + R"(],"address_components":[)" +
               component("102", R"(["postal_code"])") + "]}"),
         code("102")},
        {"duplicate types: the last wins",
         reply(result(R"({"long_name":"1","types":["postal_code"],"types":["locality"]})")), noCode()},
        {"types before long_name", reply(result(R"({"types":["postal_code"],"long_name":"103"})")),
         code("103")},
        {"members ignored elsewhere",
         R"({"types":["postal_code"],"long_name":"x","results":[{"results":[)" + result(postal101) +
             R"(],"long_name":"y","types":["postal_code"]}]})",
         noCode()},
        {"escaped key", R"({"results":[)" + result(R"({"long_name":"104","types":["postal_code"]})") + "]}",
         code("104")},
        {"numbers of any size",
         reply(result(
             R"({"n":1e999999,"m":-123456789012345678901234567890,"long_name":"105","types":["postal_code"]})")),
         code("105")},
        {"white space around", " \r\n\t" + reply(result(postal101)) + "\n ", code("101")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(c.body, c.expected);
    }
}

// A member of another JSON type than the service's never crashes the walk: the walk goes on past it,
// a later match still wins, and with none the reply is unexpected.
TEST(WalkReply, WrongJsonTypes)
{
    struct Case {
        const char *name;
        QByteArray body;
        Expected expected;
    };
    // Shared by the rows whose shape is wrong. A postal component whose long_name is missing or no
    // text has a reason of its own, since there the type did match.
    const Expected unexpected = failed("unexpected reply");
    // A wrong type is told apart from an absent member: "results":null is unexpected, while a
    // reply without results in MatchRuleTable simply has no postal code. Likewise [5] as types is
    // unexpected but [] is not. Wrong elements are skipped rather than fatal: [5,"postal_code"]
    // still matches, but a type nested one array deeper does not.
    const Case cases[] = {
        {"top-level array", "[" + reply(result(postal101)) + "]", unexpected},
        {"top-level string", R"("postal_code")", unexpected},
        {"top-level number", "101", unexpected},
        {"top-level null", "null", unexpected},
        {"results an object", R"({"results":{"address_components":[)" + postal101 + "]}}", unexpected},
        {"results a string", R"({"results":"101","status":"OK"})", unexpected},
        {"results null", R"({"results":null})", unexpected},
        {"results an array, then repeated as an object",
         R"({"results":[)" + result(postal101) + R"(],"results":{}})", unexpected},
        {"address_components repeated as a string",
         reply(R"({"address_components":[)" + postal101 + R"(],"address_components":"x"})"), unexpected},
        {"result element a string", reply(R"("101")"), unexpected},
        {"result element an array", reply("[" + result(postal101) + "]"), unexpected},
        {"result element a string, then a match", reply(R"("x",)" + result(postal101)), code("101")},
        {"components an object", reply(R"({"address_components":)" + postal101 + "}"), unexpected},
        {"components a string", reply(R"({"address_components":"101"})"), unexpected},
        {"components not an array, then a match", reply(R"({"address_components":{}},)" + result(postal101)),
         code("101")},
        {"component a string", reply(result(R"("postal_code")")), unexpected},
        {"component a number, then a match", reply(result("5," + postal101)), code("101")},
        {"types a string", reply(result(component("1", R"("postal_code")"))), unexpected},
        {"types an object", reply(result(component("1", R"({"postal_code":true})"))), unexpected},
        {"types with a number element", reply(result(component("1", "[5]"))), unexpected},
        {"types with a number before the type", reply(result(component("1", R"([5,"postal_code"])"))),
         code("1")},
        {"types with null and a prefix", reply(result(component("1", R"([null,"postal_code_prefix"])"))),
         code("1")},
        {"types nesting the type", reply(result(component("1", R"([["postal_code"]])"))), unexpected},
        {"status a number", R"({"results":[],"status":200})", unexpected},
        {"status an empty text", R"({"results":[],"status":""})", unexpected},
        {"long_name a number", reply(result(R"({"long_name":101,"types":["postal_code"]})")),
         failed("postal code without a name")},
        {"long_name missing", reply(result(R"({"short_name":"101","types":["postal_code"]})")),
         failed("postal code without a name")},
        {"long_name null", reply(result(R"({"long_name":null,"types":["postal_code"]})")),
         failed("postal code without a name")},
        {"long_name an array", reply(result(R"({"long_name":["101"],"types":["postal_code"]})")),
         failed("postal code without a name")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(c.body, c.expected);
    }
}

// Bodies refused before their content matters. Many rows carry a complete, matching reply with
// something wrong after it, so a walk that stopped at the first match would wrongly return 101.
TEST(WalkReply, BytesThatAreNoReply)
{
    struct Case {
        const char *name;
        QByteArray body;
        Expected expected;
    };
    // This reason comes before the JSON one. A lone C3 after a complete reply breaks both rules,
    // and the row expects the encoding to be named.
    const Expected notUtf8 = failed("reply is not valid UTF-8");
    const Expected notJson = failed("reply is not valid JSON");
    // Puts the bytes into an otherwise matching reply, so that nothing but the name can be the
    // cause of the refusal.
    const auto withName = [](const QByteArray &name) {
        return reply(result(component(name, R"(["postal_code"])")));
    };
    // The NUL rows give QByteArray an explicit length, as a plain literal would end at the NUL.
    // The literal is split after "1\0" because "\02" would be read as a single octal escape. The
    // bare number is valid JSON, so it fails by its shape and not as bad JSON. chopped(3) takes
    // off the K, the quote and the closing brace, which leaves the status text open.
    const Case cases[] = {
        {"lone continuation byte", withName("1\x80"), notUtf8},
        {"overlong slash C0 AF", withName("\xC0\xAF"), notUtf8},
        {"overlong C1 BF", withName("\xC1\xBF"), notUtf8},
        {"overlong three bytes E0 80 AF", withName("\xE0\x80\xAF"), notUtf8},
        {"overlong four bytes F0 80 80 AF", withName("\xF0\x80\x80\xAF"), notUtf8},
        {"surrogate ED A0 80", withName("\xED\xA0\x80"), notUtf8},
        {"surrogate ED BF BF", withName("\xED\xBF\xBF"), notUtf8},
        {"beyond U+10FFFF F4 90 80 80", withName("\xF4\x90\x80\x80"), notUtf8},
        {"lead F5", withName("\xF5\x80\x80\x80"), notUtf8},
        {"byte FF", withName("\xFF"), notUtf8},
        {"truncated sequence inside a text", withName("\xE3\x80"), notUtf8},
        {"truncated sequence at the end", reply(result(postal101)) + "\xE3\x80", notUtf8},
        {"lead byte at the very end", reply(result(postal101)) + "\xC3", notUtf8},
        {"invalid byte outside any text", reply(result(postal101)) + " \x80", notUtf8},
        {"embedded NUL after the reply", reply(result(postal101)) + QByteArray(1, '\0'), notJson},
        {"embedded NUL inside a text",
         withName(QByteArray("1\0"
                             "2",
                             3)),
         notJson},
        {"empty body", "", notJson},
        {"blanks only", " \n ", notJson},
        {"not JSON", "<html><body>Service Unavailable</body></html>", notJson},
        {"a bare number", "101", failed("unexpected reply")},
        {"cut short", reply(result(postal101)).chopped(3), notJson},
        {"trailing garbage", reply(result(postal101)) + "x", notJson},
        {"two documents", reply(result(postal101)) + "{}", notJson},
        {"single quotes", "{'results':[]}", notJson},
        {"trailing comma", R"({"results":[],})", notJson},
        {"comment", "/* note */" + reply(result(postal101)), notJson},
        {"line comment", reply(result(postal101)) + "// note", notJson},
        {"control character in a text", withName("1\x01"), notJson},
        {"unescaped line feed in a text", withName("1\n2"), notJson},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(c.body, c.expected);
    }
}

// The limit is checked from both sides: a depth of 64 must still be walked, 65 must be refused,
// for arrays, objects and a reply of the usual shape.
TEST(WalkReply, NestingDepth)
{
    struct Case {
        const char *name;
        QByteArray body;
        Expected expected;
    };
    // Depth is judged before the JSON is known to be complete: a million brackets that are never
    // closed get this reason, not the one for invalid JSON.
    const Expected tooDeep = failed("reply nested too deeply");
    // Deep enough that code recursing once per level would be likely to exhaust the stack, so the
    // refusal has to come before any such descent.
    const QByteArray million(1'000'000, '[');
    // The first two rows follow maxReplyDepth, the bare arrays and objects spell out 64 and 65, so
    // changing the constant makes this table fail until it is adapted. In the last row the name
    // holds 100 brackets, an escaped quote and 100 braces: a depth check that took the escaped
    // quote for the end of the text would count the braces and refuse the reply.
    const Case cases[] = {
        {"64 levels", nestedReply(maxReplyDepth), code("101")},
        {"65 levels", nestedReply(maxReplyDepth + 1), tooDeep},
        {"64 levels of bare arrays", QByteArray(64, '[') + QByteArray(64, ']'), failed("unexpected reply")},
        {"65 levels of bare arrays", QByteArray(65, '[') + QByteArray(65, ']'), tooDeep},
        {"64 levels of objects", nestedObjects(64), noCode()},
        {"65 levels of objects", nestedObjects(65), tooDeep},
        {"a million levels", million + QByteArray(1'000'000, ']'), tooDeep},
        {"a million levels, never closed", million, tooDeep},
        // A quote in a comment must not hide the brackets after it from the depth check.
        {"a million levels after a quote in a comment", "/*\"*/" + million + QByteArray(1'000'000, ']'),
         failed("reply is not valid JSON")},
        {"a million levels inside a reply", R"({"results":[)" + million + QByteArray(1'000'000, ']') + "]}",
         tooDeep},
        // Brackets inside texts are no nesting.
        {"brackets in a name",
         reply(result(component(QByteArray(100, '[') + "\\\"" + QByteArray(100, '{'), R"(["postal_code"])"))),
         code(QByteArray(QByteArray(100, '[') + "\"" + QByteArray(100, '{')).constData())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(c.body, c.expected);
    }
}

// Outcomes are built by hand here, so the wording of the line is tested apart from the walk.
TEST(ResultLine, ThreeKinds)
{
    const CoordinatePair pair{QStringLiteral("64.1466"), QStringLiteral("-21.9426")};
    EXPECT_EQ(resultLine({Kind::PostalCode, QStringLiteral("101")}, pair),
              QStringLiteral("101 <Lat:64.1466 Lon:-21.9426>"));
    EXPECT_EQ(resultLine({Kind::NoPostalCode, QString()}, pair),
              QStringLiteral("No postal code <Lat:64.1466 Lon:-21.9426>"));
    EXPECT_EQ(resultLine({Kind::Failed, QStringLiteral("HTTP 500")}, pair),
              QStringLiteral("Lookup failed (HTTP 500) <Lat:64.1466 Lon:-21.9426>"));
    // The texts go in as they are: blanks, empties and "%" alike.
    const CoordinatePair odd{QStringLiteral(" 1%2"), QString()};
    // With chained QString::arg calls, a "%1" or "%2" inside a text already put in would be taken
    // for a place marker and replaced by the next one. The name and the latitude carry such marks
    // to show that this does not happen; the empty longitude leaves nothing after "Lon:".
    EXPECT_EQ(resultLine({Kind::PostalCode, QStringLiteral("50%d %@ %1")}, odd),
              QStringLiteral("50%d %@ %1 <Lat: 1%2 Lon:>"));
    // The line feed in the reason comes out as a blank, the replacement that the OneLineReason
    // table spells out.
    EXPECT_EQ(resultLine({Kind::Failed, QStringLiteral("100% %1\nx")}, odd),
              QStringLiteral("Lookup failed (100% %1 x) <Lat: 1%2 Lon:>"));
}

TEST(ResultLine, NameGoesInUnchangedEvenAcrossLines)
{
    // Only failure reasons are kept on one line; a postal code is the service's text as it is.
    const CoordinatePair pair{QStringLiteral("1"), QStringLiteral("2")};
    const ReplyOutcome outcome =
        walkReply(reply(result(R"({"long_name":"1\n2\r3\u20284","types":["postal_code"]})")));
    EXPECT_EQ(resultLine(outcome, pair), QString::fromUtf8("1\n2\r3\u20284 <Lat:1 Lon:2>"));
}

// Two rules: each line terminator becomes one blank, with CR LF counting as one terminator, and a
// reason of more than 300 characters keeps its first 299 and ends in an ellipsis, 300 in all.
TEST(OneLineReason, Table)
{
    // One character to the reader but two UTF-16 units in a QString, which is what separates
    // counting characters from counting units.
    const QString pairChar = QString::fromUcs4(U"\U0001F600", 1);
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char *name;
        QString reason;
        QString line;
    };
    // Characters are code points: 298 letters and two pairs are 300, although 302 units, and stay
    // unchanged. With one pair and "bb" there are 301, so 298 letters, the pair and the ellipsis
    // remain. A blank counts like any other character: 150 line feeds and 200 letters give 150
    // blanks, 149 letters and the ellipsis.
    const Case cases[] = {
        {"short text unchanged", QStringLiteral("timed out"), QStringLiteral("timed out")},
        {"empty", QString(), QString()},
        {"LF", QStringLiteral("a\nb"), QStringLiteral("a b")},
        {"CR", QStringLiteral("a\rb"), QStringLiteral("a b")},
        {"CR LF is one", QStringLiteral("a\r\nb"), QStringLiteral("a b")},
        {"LF CR is two", QStringLiteral("a\n\rb"), QStringLiteral("a  b")},
        {"VT", QStringLiteral("a\vb"), QStringLiteral("a b")},
        {"FF", QStringLiteral("a\fb"), QStringLiteral("a b")},
        {"NEL", QStringLiteral("a\u0085b"), QStringLiteral("a b")},
        {"LS", QStringLiteral("a\u2028b"), QStringLiteral("a b")},
        {"PS", QStringLiteral("a\u2029b"), QStringLiteral("a b")},
        {"all in a row", QStringLiteral("\n\r\v\f\u0085\u2028\u2029"), QStringLiteral("       ")},
        {"tab stays", QStringLiteral("a\tb"), QStringLiteral("a\tb")},
        {"percent stays", QStringLiteral("100% %1 %@"), QStringLiteral("100% %1 %@")},
        {"300 characters unchanged", QString(300, u'a'), QString(300, u'a')},
        {"301 characters cut", QString(301, u'a'), QString(299, u'a') + ellipsis},
        {"300 characters with pairs unchanged", QString(298, u'a') + pairChar + pairChar,
         QString(298, u'a') + pairChar + pairChar},
        {"pair at the cut stays whole", QString(298, u'a') + pairChar + QStringLiteral("bb"),
         QString(298, u'a') + pairChar + ellipsis},
        {"pair just past the cut goes whole", QString(299, u'a') + pairChar + pairChar,
         QString(299, u'a') + ellipsis},
        {"terminators before the cut", QString(150, u'\n') + QString(200, u'a'),
         QString(150, u' ') + QString(149, u'a') + ellipsis},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = oneLineReason(c.reason);
        EXPECT_EQ(line, c.line);
        // Counted after conversion to UCS-4, because QString::size() gives UTF-16 units and would
        // report 302 for the uncut row with two pairs.
        EXPECT_LE(line.toUcs4().size(), 300);
    }
}
