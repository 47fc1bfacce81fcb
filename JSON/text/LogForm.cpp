/*
 * Converts text to UTF-8 and copies it in runs: bytes that may stay are only stepped over, and
 * when something must be escaped, the run before it is appended in one go, then the escape, and a
 * new run starts after it.
 */
#include "text/LogForm.h"

namespace marlet::text {

namespace {

bool needsEscape(unsigned char byte)
{
    if (byte < 0x20)
        return byte != '\n' && byte != '\t';
    // 0xC2 leads the C1 controls' UTF-8 (and the characters up to U+00BF, which stay).
    return byte == 0x7F || byte == '\\' || byte == 0xC2;
}

} // namespace

void appendLogForm(QByteArray &formed, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    const char *at = utf8.constData();
    const char *const end = at + utf8.size();
    const char *run = at; // bytes that go in as they are
    while (at < end) {
        const auto byte = static_cast<unsigned char>(*at);
        if (!needsEscape(byte)) {
            ++at;
            continue;
        }
        if (byte == 0xC2) {
            const auto next = static_cast<unsigned char>(at + 1 < end ? at[1] : 0);
            if (next < 0x80 || next > 0x9F) {
                // U+00A9 is C2 A9: the lead byte stays in the run, and A9 needs no escape when its
                // turn comes.
                ++at;
                continue;
            }
            formed.append(run, at - run);
            const char escape[] = {'\\', 'u', '0', '0', hex[next >> 4], hex[next & 0xF]};
            formed.append(escape, sizeof escape);
            at += 2;
        } else if (byte == '\\') {
            formed.append(run, at - run);
            formed.append("\\\\", 2);
            ++at;
        } else {
            formed.append(run, at - run);
            const char escape[] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
            formed.append(escape, sizeof escape);
            ++at;
        }
        run = at;
    }
    // What follows the last escape is still pending here; with no escape at all, that is the whole
    // text.
    formed.append(run, end - run);
}

QByteArray logForm(QStringView text)
{
    QByteArray formed;
    appendLogForm(formed, text);
    return formed;
}

} // namespace marlet::text
