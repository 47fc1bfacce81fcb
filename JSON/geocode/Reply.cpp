#include "geocode/Reply.h"

#include "text/ServiceKey.h"
#include "text/Utf8.h"

#include <yajl/yajl_parse.h>

#include <memory>
#include <vector>

namespace marlet::geocode {

namespace {

// The walk runs on yajl's events, never on a tree: a reply of millions of small values would
// otherwise cost some fifty times its size in memory, and yajl_tree_free recurses. Only what the
// match rule reads is kept: one frame per open container and the texts of the members it wants.
// A member that repeats counts by its last instance, as a dictionary would hold it.

enum class Role { Root, Results, Result, Components, Component, Types, Skip };

// One member as the walk saw it: there at all, and of the JSON type the reply should give it.
struct Member {
    bool present = false;
    bool right = false;
};

struct Match {
    bool found = false;
    bool named = false; // a text "long_name"
    QString name;
};

struct Frame {
    Role role = Role::Skip;
    QByteArray key;          // the member being read, in an object
    Match match;             // first match inside, in document order
    bool shapeError = false; // a value of another JSON type than the reply gives, on the way
    // The top-level object.
    Member results, status, message;
    QString statusText, messageText;
    // One element of "results".
    Member components;
    // One component, and its "types" while it is read.
    Member types, longName;
    QString longNameText;
    bool postal = false;    // "types" holds "postal_code" or "postal_code_prefix"
    bool nonString = false; // "types" holds something other than a text
};

enum class Value { String, Scalar, Object, Array };

struct Walk {
    std::vector<Frame> frames;
    int limit = maxReplyDepth;
    bool tooDeep = false;
    bool rootIsObject = false;
    Frame root; // the top-level object once it is closed

    bool keyIs(const char *name) const { return frames.back().key == name; }

    // The role of a container opened at the current place.
    Role roleFor(Value value) const
    {
        if (frames.empty())
            return value == Value::Object ? Role::Root : Role::Skip;
        switch (frames.back().role) {
        case Role::Root:
            return value == Value::Array && keyIs("results") ? Role::Results : Role::Skip;
        case Role::Results:
            return value == Value::Object ? Role::Result : Role::Skip;
        case Role::Result:
            return value == Value::Array && keyIs("address_components") ? Role::Components : Role::Skip;
        case Role::Components:
            return value == Value::Object ? Role::Component : Role::Skip;
        case Role::Component:
            return value == Value::Array && keyIs("types") ? Role::Types : Role::Skip;
        case Role::Types:
        case Role::Skip:
            break;
        }
        return Role::Skip;
    }

    // A value has been read in full at the current place: a scalar, or a container just closed
    // (`done`).
    void deliver(Value value, const char *text, std::size_t length, const Frame *done)
    {
        if (frames.empty()) {
            rootIsObject = value == Value::Object;
            if (done && done->role == Role::Root)
                root = *done;
            return;
        }
        Frame &parent = frames.back();
        const bool isString = value == Value::String;
        switch (parent.role) {
        case Role::Root:
            if (keyIs("results")) {
                parent.results = {true, done && done->role == Role::Results};
                parent.match = parent.results.right ? done->match : Match();
                parent.shapeError = parent.results.right && done->shapeError;
            } else if (keyIs("status")) {
                parent.status = {true, isString};
                parent.statusText = isString ? QString::fromUtf8(text, qsizetype(length)) : QString();
            } else if (keyIs("error_message")) {
                parent.message = {true, isString};
                parent.messageText = isString ? QString::fromUtf8(text, qsizetype(length)) : QString();
            }
            break;
        case Role::Results:
        case Role::Components:
            if (done && (done->role == Role::Result || done->role == Role::Component)) {
                if (!parent.match.found)
                    parent.match = done->match;
                parent.shapeError = parent.shapeError || done->shapeError;
            } else {
                parent.shapeError = true;
            }
            break;
        case Role::Result:
            if (keyIs("address_components")) {
                parent.components = {true, done && done->role == Role::Components};
                parent.match = parent.components.right ? done->match : Match();
                parent.shapeError = parent.components.right && done->shapeError;
            }
            break;
        case Role::Component:
            if (keyIs("types")) {
                parent.types = {true, done && done->role == Role::Types};
                parent.postal = parent.types.right && done->postal;
                parent.nonString = parent.types.right && done->nonString;
            } else if (keyIs("long_name")) {
                parent.longName = {true, isString};
                parent.longNameText = isString ? QString::fromUtf8(text, qsizetype(length)) : QString();
            }
            break;
        case Role::Types:
            if (!isString) {
                parent.nonString = true;
            } else {
                const QByteArrayView type(text, qsizetype(length));
                if (type == "postal_code" || type == "postal_code_prefix")
                    parent.postal = true;
            }
            break;
        case Role::Skip:
            break;
        }
    }

    bool open(Value value)
    {
        if (int(frames.size()) >= limit) {
            tooDeep = true;
            return false;
        }
        Frame frame;
        frame.role = roleFor(value);
        frames.push_back(std::move(frame));
        return true;
    }

    void close(Value value)
    {
        Frame done = std::move(frames.back());
        frames.pop_back();
        if (done.role == Role::Result) {
            done.shapeError = done.shapeError || (done.components.present && !done.components.right);
        } else if (done.role == Role::Component) {
            if (done.types.present && !done.types.right)
                done.shapeError = true;
            else if (done.postal)
                done.match = {true, done.longName.right, done.longNameText};
            else
                done.shapeError = done.nonString;
        }
        deliver(value, nullptr, 0, &done);
    }
};

Walk &walkOf(void *context)
{
    return *static_cast<Walk *>(context);
}

int onScalar(void *context)
{
    walkOf(context).deliver(Value::Scalar, nullptr, 0, nullptr);
    return 1;
}
int onBoolean(void *context, int)
{
    return onScalar(context);
}
int onNumber(void *context, const char *, size_t)
{
    return onScalar(context);
}
int onString(void *context, const unsigned char *text, size_t length)
{
    walkOf(context).deliver(Value::String, reinterpret_cast<const char *>(text), length, nullptr);
    return 1;
}
int onKey(void *context, const unsigned char *key, size_t length)
{
    walkOf(context).frames.back().key = QByteArray(reinterpret_cast<const char *>(key), qsizetype(length));
    return 1;
}
int onStartMap(void *context)
{
    return walkOf(context).open(Value::Object) ? 1 : 0;
}
int onEndMap(void *context)
{
    walkOf(context).close(Value::Object);
    return 1;
}
int onStartArray(void *context)
{
    return walkOf(context).open(Value::Array) ? 1 : 0;
}
int onEndArray(void *context)
{
    walkOf(context).close(Value::Array);
    return 1;
}

ReplyOutcome failed(QString reason)
{
    return {ReplyOutcome::Kind::Failed, std::move(reason)};
}

} // namespace

ReplyOutcome walkReply(const QByteArray &body)
{
    if (!text::isValidUtf8(body.constData(), static_cast<std::size_t>(body.size())))
        return failed(QStringLiteral("reply is not valid UTF-8"));
    if (body.contains('\0'))
        return failed(QStringLiteral("reply is not valid JSON"));

    // Numbers come as their text, so no size of number makes a reply invalid.
    yajl_callbacks callbacks{};
    callbacks.yajl_null = onScalar;
    callbacks.yajl_boolean = onBoolean;
    callbacks.yajl_number = onNumber;
    callbacks.yajl_string = onString;
    callbacks.yajl_start_map = onStartMap;
    callbacks.yajl_map_key = onKey;
    callbacks.yajl_end_map = onEndMap;
    callbacks.yajl_start_array = onStartArray;
    callbacks.yajl_end_array = onEndArray;
    Walk walk;
    walk.frames.reserve(maxReplyDepth);
    // Strict JSON: yajl allows no comments, trailing text or second document unless told to.
    const std::unique_ptr<yajl_handle_t, void (*)(yajl_handle)> parser(yajl_alloc(&callbacks, nullptr, &walk),
                                                                       yajl_free);
    if (!parser)
        return failed(QStringLiteral("reply is not valid JSON"));
    yajl_status status = yajl_parse(parser.get(), reinterpret_cast<const unsigned char *>(body.constData()),
                                    static_cast<size_t>(body.size()));
    if (status == yajl_status_ok)
        status = yajl_complete_parse(parser.get());
    if (walk.tooDeep)
        return failed(QStringLiteral("reply nested too deeply"));
    if (status != yajl_status_ok)
        return failed(QStringLiteral("reply is not valid JSON"));
    if (!walk.rootIsObject)
        return failed(QStringLiteral("unexpected reply"));

    const Frame &root = walk.root;
    if (root.match.found) {
        if (!root.match.named)
            return failed(QStringLiteral("postal code without a name"));
        return {ReplyOutcome::Kind::PostalCode, root.match.name};
    }
    bool shapeError = root.results.present && (!root.results.right || root.shapeError);
    if (root.status.present && root.status.right && !root.statusText.isEmpty()) {
        const QString &code = root.statusText;
        if (code != QLatin1String("OK") && code != QLatin1String("ZERO_RESULTS")) {
            if (root.message.right)
                return failed(code + QLatin1String(": ") + root.messageText);
            return failed(code);
        }
    } else if (root.status.present) {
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
        const bool terminator =
            c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x0085 || c == 0x2028 || c == 0x2029;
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
    const QString where =
        QLatin1String(" <Lat:") + pair.latitude + QLatin1String(" Lon:") + pair.longitude + QLatin1Char('>');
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

QString finishedLine(const ReplyOutcome &outcome, const CoordinatePair &pair, QByteArrayView key)
{
    // The reason is cut to its length in the line: a key across the cut would leave its first
    // characters, which no scrub of the line could tell from text. So the reason loses the key
    // before the cut; the whole line then loses it wherever else it stands.
    ReplyOutcome keyless = outcome;
    if (outcome.kind == ReplyOutcome::Kind::Failed)
        keyless.text = text::withoutKey(outcome.text, key);
    return text::withoutKey(resultLine(keyless, pair), key);
}

} // namespace marlet::geocode
