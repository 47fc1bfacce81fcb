#include "platform/Widgets.h"

#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <limits>

namespace marlet::platform {

QColor darkGreen()
{
    return QColor::fromRgbF(0.194f, 0.5f, 0.0f, 1.0f);
}

QColor orange()
{
    return QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f);
}

void setStatus(QLabel *label, const QString &text)
{
    if (label)
        label->setText(text);
}

void setStatusColour(QLabel *label, const QColor &colour)
{
    if (!label)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

namespace {

// The field's text as the program last saw it, kept beside the document so an append does not
// have to read the whole document back. Any change the program did not make itself (typing,
// undo, a paste) drops the copy, and the next read takes the document's text again.
class TextMirror : public QObject {
public:
    explicit TextMirror(QPlainTextEdit *field) : QObject(field), field_(field)
    {
        setObjectName(name());
        connect(field->document(), &QTextDocument::contentsChange, this, [this] {
            if (!selfChange_)
                valid_ = false;
        });
    }

    static TextMirror *of(QPlainTextEdit *field)
    {
        // Found by name: the class has no meta-object of its own for a typed search.
        auto *mirror = field->findChild<QObject *>(name(), Qt::FindDirectChildrenOnly);
        return mirror ? static_cast<TextMirror *>(mirror) : new TextMirror(field);
    }

    const QString &text()
    {
        if (!valid_ || document_ != field_->document()) {
            text_ = field_->toPlainText();
            document_ = field_->document();
            valid_ = true;
        }
        return text_;
    }

    void set(const QString &text)
    {
        selfChange_ = true;
        field_->setPlainText(text);
        selfChange_ = false;
        valid_ = false; // the document may normalise some characters; read it back when needed
    }

    void appendTail(const QString &tail)
    {
        selfChange_ = true;
        QTextCursor cursor(field_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(tail);
        selfChange_ = false;
        text_ += tail;
        // These become other characters in the document; take its own text next time.
        for (QChar c : tail) {
            const char16_t u = c.unicode();
            if (u == u'\r' || u == 0x2028 || u == 0x2029 || u == 0x00A0 || u == 0xFDD0 || u == 0xFDD1) {
                valid_ = false;
                break;
            }
        }
    }

private:
    static QString name() { return QStringLiteral("marlet-text-mirror"); }

    QPlainTextEdit *field_;
    const QTextDocument *document_ = nullptr;
    QString text_;
    bool valid_ = false;
    bool selfChange_ = false;
};

} // namespace

QString resultsText(QPlainTextEdit *field)
{
    if (!field)
        return QString();
    return TextMirror::of(field)->text();
}

void setResultsText(QPlainTextEdit *field, const QString &text)
{
    if (field)
        TextMirror::of(field)->set(text);
}

void replaceResultsText(QPlainTextEdit *field, const QString &current, const QString &updated)
{
    if (!field)
        return;
    TextMirror *mirror = TextMirror::of(field);
    if (updated.size() >= current.size() && updated.startsWith(current) && mirror->text() == current)
        mirror->appendTail(updated.mid(current.size()));
    else
        mirror->set(updated);
}

namespace {
int toBarUnits(double value)
{
    if (!(value > 0))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::floor(value));
}
} // namespace

void setProgressMaximum(QProgressBar *bar, double maximum)
{
    if (bar)
        bar->setRange(0, toBarUnits(maximum));
}

void setProgressValue(QProgressBar *bar, double value)
{
    if (bar)
        bar->setValue(toBarUnits(value));
}

double progressValue(QProgressBar *bar)
{
    return bar ? static_cast<double>(bar->value()) : 0.0;
}

} // namespace marlet::platform
