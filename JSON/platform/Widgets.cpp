#include "platform/Widgets.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

// How often a control that the program changes in bursts is repainted at most: a batch without
// a pause changes the results field and the bar thousands of times a second, and a repaint for
// each change would keep the UI thread from everything else.
constexpr qint64 frameMs = 16;

// Holds the repaints of the controls that the program changes until the next frame is due:
// their updates are off until then, and switching them back on repaints each once, whole, in one
// paint of their window. A control whose updates someone else turned off is left alone.
class FramePacer : public QObject {
public:
    explicit FramePacer(QWidget *window) : QObject(window)
    {
        setObjectName(name());
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &FramePacer::release);
    }

    // Called before the program changes the control.
    static void hold(QWidget *control)
    {
        QWidget *window = control->window();
        auto *found = window->findChild<QObject *>(name(), Qt::FindDirectChildrenOnly);
        auto *pacer = found ? static_cast<FramePacer *>(found) : new FramePacer(window);
        pacer->add(control);
    }

private:
    static QString name() { return QStringLiteral("marlet-frame-pacer"); }

    void add(QWidget *control)
    {
        if (!control->updatesEnabled())
            return; // held already, by this pacer or by someone else
        control->setUpdatesEnabled(false);
        held_.append(control);
        if (!timer_.isActive()) {
            const qint64 sinceFrame = lastFrame_.isValid() ? lastFrame_.elapsed() : frameMs;
            timer_.start(static_cast<int>(std::max<qint64>(0, frameMs - sinceFrame)));
        }
    }

    void release()
    {
        const QList<QPointer<QWidget>> held = std::exchange(held_, {});
        for (const QPointer<QWidget> &control : held) {
            if (control)
                control->setUpdatesEnabled(true);
        }
        lastFrame_.start();
    }

    QTimer timer_;
    QElapsedTimer lastFrame_;
    QList<QPointer<QWidget>> held_;
};

// The results text and its UTF-8, kept beside the document so an append neither reads the whole
// document back nor converts the whole text for the log. Any change the program did not make
// itself (typing, undo, a paste) drops the copies, and the next read takes the document's text.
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
        if (!valid_) {
            text_ = field_->toPlainText();
            valid_ = true;
            utf8Valid_ = false;
        }
        return text_;
    }

    const QByteArray &utf8()
    {
        const QString &current = text();
        if (!utf8Valid_) {
            utf8_ = current.toUtf8();
            utf8Valid_ = true;
        }
        return utf8_;
    }

    // The program's own text is the results text, character for character. The document shows
    // some characters differently (a CR or U+2028 as a line break, a no-break space read back as a
    // space), so reading the document back would change what is counted and saved.
    // setPlainText itself leaves nothing on the undo stack.
    void set(const QString &text)
    {
        selfChange_ = true;
        field_->setPlainText(text);
        selfChange_ = false;
        text_ = text;
        valid_ = true;
        utf8Valid_ = false;
    }

    // The mirror's text grows in place by the tail, its UTF-8 by the tail's.
    void appendLogged(const QString &tail, const std::function<void(QByteArrayView)> &logWhole)
    {
        utf8();
        text_ += tail;
        utf8_ += tail.toUtf8();
        logWhole(utf8_);
        insert(tail);
    }

private:
    static QString name() { return QStringLiteral("marlet-text-mirror"); }

    void insert(QStringView tail)
    {
        // The new line is mostly out of sight; what changes on screen is the scroll bars.
        FramePacer::hold(field_->verticalScrollBar());
        FramePacer::hold(field_->horizontalScrollBar());
        QTextDocument *document = field_->document();
        const int blocksBefore = document->blockCount();
        withoutUndo([&] {
            QTextCursor cursor(document);
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(tail.toString());
        });
        dropHiddenLineLayouts(document->blockCount() - blocksBefore);
    }

    // The program's changes stay off the undo stack: Ctrl+Z is for what the user typed, not for
    // taking result lines back one by one, and a batch's worth of undo steps is megabytes.
    template <typename Change>
    void withoutUndo(Change change)
    {
        QTextDocument *document = field_->document();
        selfChange_ = true;
        document->setUndoRedoEnabled(false);
        change();
        document->setUndoRedoEnabled(true);
        selfChange_ = false;
    }

    // The field lays out the blocks of its last page to size its scroll bar, and keeps those
    // lines when an append pushes the blocks off that page: about 90 bytes a line, for nothing
    // while they are out of sight. The blocks that just left the last page drop them; Qt lays a
    // block out again whenever it is shown.
    void dropHiddenLineLayouts(int addedBlocks)
    {
        QTextDocument *document = field_->document();
        const int page = field_->viewport()->height() / std::max(1, field_->fontMetrics().lineSpacing()) + 2;
        const int firstShown = field_->cursorForPosition(QPoint(0, 0)).blockNumber();
        const int end = document->blockCount() - page;
        for (int number = std::max(0, end - addedBlocks); number < end; ++number) {
            if (number < firstShown || number > firstShown + page)
                document->findBlockByNumber(number).clearLayout();
        }
    }

    QPlainTextEdit *field_;
    QString text_;
    QByteArray utf8_;
    bool valid_ = false;
    bool utf8Valid_ = false;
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

void appendResultsTail(QPlainTextEdit *field, const QString &tail,
                       const std::function<void(QByteArrayView)> &logWhole)
{
    if (field) {
        TextMirror::of(field)->appendLogged(tail, logWhole);
        return;
    }
    // No field reads as the empty text, and the new text is set nowhere.
    logWhole(tail.toUtf8());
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
    if (!bar)
        return;
    const int units = toBarUnits(value);
    if (units == bar->value())
        return;
    // QProgressBar repaints at once on a new value; held, it is repainted with the next frame.
    FramePacer::hold(bar);
    bar->setValue(units);
}

double progressValue(QProgressBar *bar)
{
    return bar ? static_cast<double>(bar->value()) : 0.0;
}

} // namespace marlet::platform
