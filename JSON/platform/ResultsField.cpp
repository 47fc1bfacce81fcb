#include "platform/ResultsField.h"

#include "platform/FramePacer.h"
#include "text/LogForm.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace marlet::platform {

ResultsField::ResultsField(FramePacer &pacer, QObject *parent) : QObject(parent), pacer_(pacer) {}

void ResultsField::attach(QPlainTextEdit *widget)
{
    if (widget == widget_)
        return;
    disconnect(documentChange_);
    typing_.attach(widget);
    widget_ = widget;
    valid_ = false;
    loggedValid_ = false;
    text_.clear();
    logged_.clear();
    if (widget) {
        // Every appended line is laid out as it comes; Latin text, the results' usual, needs no
        // shaping (kerning, ligatures) to be read, and skipping it takes a third off the layout.
        // Scripts that need shaping still get it.
        QFont font = widget->font();
        font.setStyleStrategy(QFont::PreferNoShaping);
        widget->setFont(font);
    }
    if (widget)
        documentChange_ = connect(widget->document(), &QTextDocument::contentsChange, this, [this] {
            if (!selfChange_)
                valid_ = false;
        });
}

QPlainTextEdit *ResultsField::widget() const
{
    return widget_;
}

const QString &ResultsField::mirroredText()
{
    if (!valid_) {
        text_ = widget_->toPlainText();
        valid_ = true;
        loggedValid_ = false;
    }
    return text_;
}

const QByteArray &ResultsField::mirroredLogForm()
{
    const QString &current = mirroredText();
    if (!loggedValid_) {
        logged_ = text::logForm(current);
        loggedValid_ = true;
    }
    return logged_;
}

QString ResultsField::text()
{
    return widget_ ? mirroredText() : QString();
}

void ResultsField::setText(const QString &text)
{
    if (!widget_)
        return;
    selfChange_ = true;
    typing_.programChange([&] { widget_->setPlainText(text); }, true);
    selfChange_ = false;
    text_ = text;
    valid_ = true;
    loggedValid_ = false;
}

void ResultsField::appendTail(const QString &tail, const std::function<void(QByteArrayView)> &logWhole)
{
    if (!widget_) {
        // No field reads as the empty text, and the new text is set nowhere.
        logWhole(text::logForm(tail));
        return;
    }
    // The copies grow in place by the tail, the log form by the tail's.
    mirroredLogForm();
    text_ += tail;
    text::appendLogForm(logged_, tail);
    logWhole(logged_);
    insertAtEnd(tail);
}

void ResultsField::insertAtEnd(const QString &tail)
{
    // Shown with the next frame: the lines' text, and the scroll bars' new ranges.
    pacer_.hold(widget_->viewport());
    pacer_.hold(widget_->verticalScrollBar());
    pacer_.hold(widget_->horizontalScrollBar());
    QTextDocument *document = widget_->document();
    const int blocksBefore = document->blockCount();
    selfChange_ = true;
    typing_.programChange(
        [&] {
            QTextCursor cursor(document);
            // In an edit block the cursor does not work out where its move puts it on screen,
            // which lays out and shapes the last line once more only to be thrown away.
            cursor.beginEditBlock();
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(tail);
            cursor.endEditBlock();
        },
        false);
    selfChange_ = false;
    dropHiddenLineLayouts(document->blockCount() - blocksBefore);
}

// The field lays out the blocks of its last page to size its scroll bar, and keeps those lines when
// an append pushes the blocks off that page: about 90 bytes a line, for nothing while they are out
// of sight. The blocks that just left the last page drop them; Qt lays a block out again whenever
// it is shown.
void ResultsField::dropHiddenLineLayouts(int addedBlocks)
{
    QTextDocument *document = widget_->document();
    const int page = widget_->viewport()->height() / std::max(1, widget_->fontMetrics().lineSpacing()) + 2;
    const int firstShown = widget_->cursorForPosition(QPoint(0, 0)).blockNumber();
    const int end = document->blockCount() - page;
    for (int number = std::max(0, end - addedBlocks); number < end; ++number) {
        if (number < firstShown || number > firstShown + page)
            document->findBlockByNumber(number).clearLayout();
    }
}

void ResultsField::setEnabled(bool enabled)
{
    if (!widget_)
        return;
    widget_->setEnabled(enabled);
    if (!enabled)
        typing_.forgetCopy(); // nobody types into a greyed-out field, as during a batch
}

void ResultsField::setEditable(bool editable)
{
    if (widget_)
        widget_->setReadOnly(!editable);
}

} // namespace marlet::platform
