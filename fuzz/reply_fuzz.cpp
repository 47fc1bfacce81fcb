// Reply bytes to result line: never a crash, one line whatever the service sends, and the same
// first postal code as a plain walk over yajl's tree finds.
#include "FuzzCheck.h"

#include "geocode/Reply.h"
#include "text/Utf8.h"

#include <yajl/yajl_tree.h>

#include <cstring>
#include <memory>

using marlet::CoordinatePair;
using marlet::geocode::ReplyOutcome;

namespace {

struct TreeFree {
    void operator()(yajl_val v) const { yajl_tree_free(v); }
};

// The member under `key`, the last one when a key repeats.
yajl_val member(yajl_val object, const char *key)
{
    if (!YAJL_IS_OBJECT(object))
        return nullptr;
    yajl_val found = nullptr;
    for (size_t i = 0; i < object->u.object.len; ++i) {
        if (std::strcmp(object->u.object.keys[i], key) == 0)
            found = object->u.object.values[i];
    }
    return found;
}

bool isPostal(yajl_val component)
{
    const yajl_val types = member(component, "types");
    if (!YAJL_IS_ARRAY(types))
        return false;
    for (size_t i = 0; i < types->u.array.len; ++i) {
        const yajl_val type = types->u.array.values[i];
        if (YAJL_IS_STRING(type) && (std::strcmp(type->u.string, "postal_code") == 0 ||
                                     std::strcmp(type->u.string, "postal_code_prefix") == 0))
            return true;
    }
    return false;
}

// The first component, in document order, whose types name a postal code.
yajl_val firstPostalComponent(yajl_val root)
{
    const yajl_val results = member(root, "results");
    if (!YAJL_IS_ARRAY(results))
        return nullptr;
    for (size_t r = 0; r < results->u.array.len; ++r) {
        const yajl_val components = member(results->u.array.values[r], "address_components");
        if (!YAJL_IS_ARRAY(components))
            continue;
        for (size_t c = 0; c < components->u.array.len; ++c) {
            if (isPostal(components->u.array.values[c]))
                return components->u.array.values[c];
        }
    }
    return nullptr;
}

// Nesting counted over every bracket outside strings: never less than the document's own depth.
int bracketDepth(const char *data, std::size_t size)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// A key of the fuzzer's own.
const QByteArray fuzzKey = "AIzaFuzzKey-0123456789";

bool hasTerminator(const QString &text)
{
    for (const QChar c : text) {
        if (fuzzref::isPieceSeparator(c.unicode()))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const ReplyOutcome outcome = marlet::geocode::walkReply(body);
    const CoordinatePair pair{QStringLiteral("64.1466"), QStringLiteral("-21.9426")};
    const QString where = QStringLiteral(" <Lat:64.1466 Lon:-21.9426>");
    const QString line = marlet::geocode::resultLine(outcome, pair);

    // One line: only a postal code the service itself wrote with a line break can hold one.
    switch (outcome.kind) {
    case ReplyOutcome::Kind::PostalCode:
        FUZZ_CHECK(line == outcome.text + where);
        break;
    case ReplyOutcome::Kind::NoPostalCode:
        FUZZ_CHECK(line == QStringLiteral("No postal code") + where);
        break;
    case ReplyOutcome::Kind::Failed: {
        FUZZ_CHECK(line.startsWith(QStringLiteral("Lookup failed (")) &&
                   line.endsWith(QStringLiteral(")") + where));
        FUZZ_CHECK(!hasTerminator(line));
        const QString reason = line.mid(15, line.size() - 15 - 1 - where.size());
        FUZZ_CHECK(!reason.isEmpty());
        FUZZ_CHECK(fuzzref::characterCount(reason) <= 300);
        break;
    }
    }

    // The finished line never shows the key, whatever the reply holds (a seed carries it).
    const QString finished = marlet::geocode::finishedLine(outcome, pair, fuzzKey);
    FUZZ_CHECK(!finished.contains(QString::fromLatin1(fuzzKey), Qt::CaseInsensitive));

    const bool validUtf8 = fuzzref::decodeUtf8(data, size).has_value();
    FUZZ_CHECK(marlet::text::isValidUtf8(body.constData(), size) == validUtf8);
    const bool utf8Failure = outcome.kind == ReplyOutcome::Kind::Failed &&
                             outcome.text == QStringLiteral("reply is not valid UTF-8");
    FUZZ_CHECK(utf8Failure == !validUtf8);
    if (!validUtf8)
        return 0;
    if (body.contains('\0')) {
        FUZZ_CHECK(outcome.kind == ReplyOutcome::Kind::Failed);
        return 0;
    }
    const bool tooDeep = outcome.kind == ReplyOutcome::Kind::Failed &&
                         outcome.text == QStringLiteral("reply nested too deeply");
    if (tooDeep)
        FUZZ_CHECK(bracketDepth(body.constData(), size) > marlet::geocode::maxReplyDepth);
    const bool rejected = outcome.kind == ReplyOutcome::Kind::Failed &&
                          (tooDeep || outcome.text == QStringLiteral("reply is not valid JSON"));
    if (rejected)
        return 0;

    // The tree keeps texts NUL-terminated, so an escaped NUL would read differently there.
    if (body.contains("\\u0000"))
        return 0;

    // A reply the walk read as JSON is JSON to yajl's tree too (which also allows comments).
    char error[128] = {};
    const std::unique_ptr<yajl_val_s, TreeFree> root(yajl_tree_parse(body.constData(), error, sizeof error));
    FUZZ_CHECK(root != nullptr);

    const yajl_val postal = firstPostalComponent(root.get());
    if (postal) {
        const yajl_val name = member(postal, "long_name");
        if (YAJL_IS_STRING(name)) {
            FUZZ_CHECK(outcome.kind == ReplyOutcome::Kind::PostalCode);
            FUZZ_CHECK(outcome.text == QString::fromUtf8(name->u.string));
        } else {
            FUZZ_CHECK(outcome.kind == ReplyOutcome::Kind::Failed);
        }
        return 0;
    }
    FUZZ_CHECK(outcome.kind != ReplyOutcome::Kind::PostalCode);

    // No postal code: a service status other than OK or ZERO_RESULTS is a failure that names it.
    const yajl_val status = member(root.get(), "status");
    if (YAJL_IS_STRING(status) && status->u.string[0] != '\0' && std::strcmp(status->u.string, "OK") != 0 &&
        std::strcmp(status->u.string, "ZERO_RESULTS") != 0 && YAJL_IS_OBJECT(root.get())) {
        FUZZ_CHECK(outcome.kind == ReplyOutcome::Kind::Failed);
        const QString code = QString::fromUtf8(status->u.string);
        const yajl_val message = member(root.get(), "error_message");
        if (YAJL_IS_STRING(message))
            FUZZ_CHECK(outcome.text == code + QStringLiteral(": ") + QString::fromUtf8(message->u.string));
        else
            FUZZ_CHECK(outcome.text == code);
    }
    return 0;
}
