#include "geocode/Reply.h"

#include <yajl/yajl_parse.h>
#include <yajl/yajl_tree.h>

#include <cstring>
#include <memory>

namespace marlet::geocode {

bool isValidUtf8(const char *data, std::size_t size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned lowest = 0;
        unsigned code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1Fu;
            lowest = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0Fu;
            lowest = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07u;
            lowest = 0x10000;
        } else {
            return false; // continuation byte, overlong lead C0/C1, or F5 and above
        }
        if (size - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char t = s[i + k];
            if ((t & 0xC0u) != 0x80u)
                return false;
            code = (code << 6) | (t & 0x3Fu);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace {

// A strict pass over the whole body with yajl's own lexer before any tree is built: it refuses what
// the tree parser lets through (comments), and it stops at the first level too deep, since
// yajl_tree_free recurses and a deep tree would overflow the stack.
enum class Check { Ok, NotJson, TooDeep };

struct DepthCount {
    int depth = 0;
    int limit = 0;
};

int enter(void *context)
{
    auto *count = static_cast<DepthCount *>(context);
    return ++count->depth <= count->limit ? 1 : 0;
}

int leave(void *context)
{
    --static_cast<DepthCount *>(context)->depth;
    return 1;
}

Check checkJson(const QByteArray &body, int limit)
{
    yajl_callbacks callbacks{};
    callbacks.yajl_start_map = enter;
    callbacks.yajl_end_map = leave;
    callbacks.yajl_start_array = enter;
    callbacks.yajl_end_array = leave;
    DepthCount count;
    count.limit = limit;
    const std::unique_ptr<yajl_handle_t, void (*)(yajl_handle)> parser(yajl_alloc(&callbacks, nullptr, &count),
                                                                        yajl_free);
    if (!parser)
        return Check::NotJson;
    yajl_status status = yajl_parse(parser.get(), reinterpret_cast<const unsigned char *>(body.constData()),
                                    static_cast<size_t>(body.size()));
    if (status == yajl_status_ok)
        status = yajl_complete_parse(parser.get());
    if (status == yajl_status_client_canceled)
        return Check::TooDeep;
    return status == yajl_status_ok ? Check::Ok : Check::NotJson;
}

struct TreeFree {
    void operator()(yajl_val v) const { yajl_tree_free(v); }
};

// The member under `key`; the last one wins when a key repeats, as in a dictionary.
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

bool holdsString(yajl_val array, const char *wanted, bool &shapeError)
{
    for (size_t i = 0; i < array->u.array.len; ++i) {
        yajl_val element = array->u.array.values[i];
        if (!YAJL_IS_STRING(element)) {
            shapeError = true;
            continue;
        }
        if (std::strcmp(YAJL_GET_STRING(element), wanted) == 0)
            return true;
    }
    return false;
}

ReplyOutcome failed(QString reason)
{
    return {ReplyOutcome::Kind::Failed, std::move(reason)};
}

} // namespace

ReplyOutcome walkReply(const QByteArray &body)
{
    if (!isValidUtf8(body.constData(), static_cast<std::size_t>(body.size())))
        return failed(QStringLiteral("reply is not valid UTF-8"));
    if (body.contains('\0'))
        return failed(QStringLiteral("reply is not valid JSON"));
    switch (checkJson(body, maxReplyDepth)) {
    case Check::Ok:
        break;
    case Check::NotJson:
        return failed(QStringLiteral("reply is not valid JSON"));
    case Check::TooDeep:
        return failed(QStringLiteral("reply nested too deeply"));
    }

    char parseError[256] = {};
    std::unique_ptr<yajl_val_s, TreeFree> root(yajl_tree_parse(body.constData(), parseError, sizeof parseError));
    if (!root)
        return failed(QStringLiteral("reply is not valid JSON"));
    if (!YAJL_IS_OBJECT(root.get()))
        return failed(QStringLiteral("unexpected reply"));

    bool shapeError = false;
    yajl_val results = member(root.get(), "results");
    if (results && !YAJL_IS_ARRAY(results))
        shapeError = true;
    else if (results) {
        for (size_t r = 0; r < results->u.array.len; ++r) {
            yajl_val result = results->u.array.values[r];
            yajl_val components = member(result, "address_components");
            if (!YAJL_IS_OBJECT(result) || (components && !YAJL_IS_ARRAY(components))) {
                shapeError = true;
                continue;
            }
            if (!components)
                continue;
            for (size_t c = 0; c < components->u.array.len; ++c) {
                yajl_val component = components->u.array.values[c];
                yajl_val types = member(component, "types");
                if (!YAJL_IS_OBJECT(component) || (types && !YAJL_IS_ARRAY(types))) {
                    shapeError = true;
                    continue;
                }
                if (!types)
                    continue;
                if (!holdsString(types, "postal_code", shapeError)
                    && !holdsString(types, "postal_code_prefix", shapeError))
                    continue;
                yajl_val name = member(component, "long_name");
                if (!YAJL_IS_STRING(name))
                    return failed(QStringLiteral("postal code without a name"));
                return {ReplyOutcome::Kind::PostalCode, QString::fromUtf8(YAJL_GET_STRING(name))};
            }
        }
    }

    yajl_val status = member(root.get(), "status");
    if (YAJL_IS_STRING(status)) {
        const QString code = QString::fromUtf8(YAJL_GET_STRING(status));
        if (code.isEmpty()) {
            shapeError = true;
        } else if (code != QLatin1String("OK") && code != QLatin1String("ZERO_RESULTS")) {
            yajl_val message = member(root.get(), "error_message");
            if (YAJL_IS_STRING(message))
                return failed(code + QLatin1String(": ") + QString::fromUtf8(YAJL_GET_STRING(message)));
            return failed(code);
        }
    } else if (status) {
        shapeError = true;
    }
    if (shapeError)
        return failed(QStringLiteral("unexpected reply"));
    return {ReplyOutcome::Kind::NoPostalCode, QString()};
}

namespace {

// Every line terminator becomes one blank (CR LF counts as one), so a text from the service can
// never split the results text into lines of its own making.
QString onOneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            continue;
        const bool terminator = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x0085
                                || c == 0x2028 || c == 0x2029;
        line += terminator ? QChar(u' ') : text.at(i);
    }
    return line;
}

} // namespace

QString oneLineReason(const QString &reason)
{
    constexpr qsizetype maxLength = 300;
    const QString line = onOneLine(reason);
    // Count characters, not UTF-16 units, so a cut never splits a surrogate pair; a cut reason
    // ends in an ellipsis so the cut shows.
    qsizetype characters = 0;
    qsizetype keep = 0; // UTF-16 length of the first maxLength - 1 characters
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i).isLowSurrogate() && i > 0 && line.at(i - 1).isHighSurrogate())
            continue;
        ++characters;
        if (characters == maxLength)
            keep = i;
        if (characters > maxLength)
            return line.left(keep) + QChar(0x2026);
    }
    return line;
}

QString resultLine(const ReplyOutcome &outcome, const CoordinatePair &pair)
{
    const QString where = QLatin1String(" <Lat:") + pair.latitude + QLatin1String(" Lon:") + pair.longitude
                          + QLatin1Char('>');
    switch (outcome.kind) {
    case ReplyOutcome::Kind::PostalCode:
        return onOneLine(outcome.text) + where;
    case ReplyOutcome::Kind::NoPostalCode:
        return QLatin1String("No postal code") + where;
    case ReplyOutcome::Kind::Failed:
        break;
    }
    return QLatin1String("Lookup failed (") + oneLineReason(outcome.text) + QLatin1Char(')') + where;
}

} // namespace marlet::geocode
