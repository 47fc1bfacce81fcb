#include "geocode/Reply.h"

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

// The deepest nesting of arrays and objects, counted outside strings, without building anything.
bool nestedDeeperThan(const QByteArray &body, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : body) {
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
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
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
    if (nestedDeeperThan(body, maxReplyDepth))
        return failed(QStringLiteral("reply nested too deeply"));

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
        if (code != QLatin1String("OK") && code != QLatin1String("ZERO_RESULTS")) {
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

QString oneLineReason(const QString &reason)
{
    constexpr qsizetype maxLength = 300;
    QString line;
    line.reserve(reason.size());
    for (qsizetype i = 0; i < reason.size(); ++i) {
        const char16_t c = reason.at(i).unicode();
        if (c == u'\r' && i + 1 < reason.size() && reason.at(i + 1) == u'\n')
            continue; // CR LF is one terminator
        const bool terminator = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x0085
                                || c == 0x2028 || c == 0x2029;
        line += terminator ? QChar(u' ') : reason.at(i);
    }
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
        return outcome.text + where;
    case ReplyOutcome::Kind::NoPostalCode:
        return QLatin1String("No postal code") + where;
    case ReplyOutcome::Kind::Failed:
        break;
    }
    return QLatin1String("Lookup failed (") + oneLineReason(outcome.text) + QLatin1Char(')') + where;
}

} // namespace marlet::geocode
