/*
 * Gives a text field an undo history that holds the user's edits and leaves out the program's. The
 * document reports a change only as a position and two lengths, after the removed text is gone, so
 * a copy of the text is kept to look that text up in. The event filter makes the copy before an
 * edit can happen, contentsChanged brings it up to date and records the edit, and undo or redo
 * takes a step from the history and applies it to the document. Two flags, programChange_ and
 * applying_, keep changes that are not the user's out of the history.
 */
#include "platform/TypingUndo.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

namespace marlet::platform {

namespace {

bool isPureInsert(const TextEdit &edit)
{
    return edit.removed.isEmpty() && !edit.added.isEmpty();
}

bool isPureRemoval(const TextEdit &edit)
{
    return !edit.removed.isEmpty() && edit.added.isEmpty();
}

// Line breaks appear as U+2029 here, since the texts come from a cursor's selection and not as
// line feeds.
bool breaksLine(const QString &text)
{
    return text.contains(QChar::ParagraphSeparator);
}

} // namespace

// Joins single characters typed or deleted in a row into one step. After "ab" typed at 4, a "c" at
// 6 makes the step "abc" at 4, because 4 + 2 is 6. Backspace moves the step's start back and
// prepends: "c" removed at 5, then "b" at 4, gives "bc" at 4. Delete stays at its position and
// appends. A line break or a longer edit, such as a paste, is a step of its own, and the next
// character starts a new one.
void EditHistory::record(TextEdit edit)
{
    // The undone steps hold positions in a text that this edit has just changed, so they can't be
    // redone any more.
    redo_.clear();
    const bool typed = edit.removed.isEmpty() && edit.added.size() == 1 && !breaksLine(edit.added);
    const bool deleted = edit.added.isEmpty() && edit.removed.size() == 1 && !breaksLine(edit.removed);
    if (mayMerge_ && !undo_.empty()) {
        TextEdit &last = undo_.back();
        if (typed && isPureInsert(last) && edit.position == last.position + last.added.size()) {
            last.added += edit.added;
            return;
        }
        if (deleted && isPureRemoval(last) && edit.position + 1 == last.position) { // Backspace
            last.position = edit.position;
            last.removed.prepend(edit.removed);
            return;
        }
        if (deleted && isPureRemoval(last) && edit.position == last.position) { // Delete
            last.removed += edit.removed;
            return;
        }
    }
    undo_.push_back(std::move(edit));
    mayMerge_ = typed || deleted;
}

void EditHistory::clear()
{
    undo_.clear();
    redo_.clear();
    mayMerge_ = false;
}

// The step goes over unchanged, since one record serves both directions. `from` must not be empty;
// undo() and redo() ask canUndo() and canRedo() first. Merging stops here, or a character typed
// after an undo could grow an older step.
TextEdit EditHistory::moveLast(std::vector<TextEdit> &from, std::vector<TextEdit> &to)
{
    TextEdit edit = std::move(from.back());
    from.pop_back();
    to.push_back(edit);
    mayMerge_ = false;
    return edit;
}

TextEdit EditHistory::takeUndo()
{
    return moveLast(undo_, redo_);
}

TextEdit EditHistory::takeRedo()
{
    return moveLast(redo_, undo_);
}

TypingUndo::TypingUndo(QObject *parent) : QObject(parent) {}

void TypingUndo::attach(QPlainTextEdit *widget)
{
    if (widget == widget_)
        return;
    if (widget_) {
        widget_->removeEventFilter(this);
        widget_->viewport()->removeEventFilter(this);
    }
    // Without this, changes in the former document would still be applied to the copy of the new
    // one.
    disconnect(documentChange_);
    widget_ = widget;
    reset();
    if (!widget)
        return;
    // The document's own undo would take back the program's changes as well.
    widget->document()->setUndoRedoEnabled(false);
    widget->installEventFilter(this);
    widget->viewport()->installEventFilter(this); // the context menu event arrives there
    documentChange_ =
        connect(widget->document(), &QTextDocument::contentsChange, this, &TypingUndo::contentsChanged);
}

void TypingUndo::reset()
{
    history_.clear();
    copy_.clear();
    copyValid_ = false;
    // A field that has the focus can be typed into at once.
    if (widget_ && widget_->hasFocus())
        ensureCopy();
}

// Returns the text with U+2029 for each block break, the final one included, so that its length
// agrees with characterCount(). For "ab", a line break and "cd" the count is 6 and `last` is 5:
// the selection gives 5 characters and the final break is appended as the sixth.
QString TypingUndo::documentRange(int from, int count) const
{
    QTextDocument *document = widget_->document();
    // The document's final block break is no position a cursor can select up to.
    const int last = document->characterCount() - 1;
    const int to = std::min(from + count, last);
    QString text;
    if (to > from) {
        QTextCursor cursor(document);
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        text = cursor.selectedText();
    }
    if (from + count > last)
        text += QChar::ParagraphSeparator;
    return text;
}

// Reads the whole document, so it does so only when no valid copy is there. The copy counts as
// valid only if it has one character for each position in the document, because contentsChanged
// indexes it by those positions.
bool TypingUndo::ensureCopy()
{
    if (copyValid_ || !widget_)
        return copyValid_;
    copy_ = documentRange(0, widget_->document()->characterCount());
    copyValid_ = copy_.size() == widget_->document()->characterCount();
    return copyValid_;
}

void TypingUndo::contentsChanged(int position, int removed, int added)
{
    const bool hadCopy = copyValid_;
    TextEdit edit{position, QString(), QString()};
    if (copyValid_) {
        if (position < 0 || removed < 0 || added < 0 || position + removed > copy_.size()) {
            copyValid_ = false;
        } else {
            edit.removed = copy_.mid(position, removed);
            edit.added = documentRange(position, added);
            // The program's changes come through here too, before the return below, so the copy
            // stays true for the user's next edit.
            copy_.replace(position, removed, edit.added);
            copyValid_ = copy_.size() == widget_->document()->characterCount();
        }
        if (!copyValid_)
            history_.clear(); // out of step: better no undo than a wrong one
    }
    if (programChange_ || applying_)
        return;
    if (!hadCopy) {
        // A change before the copy was made (a drop onto a field without focus): what it
        // removed is gone, so only an insertion can be taken back.
        if (!ensureCopy() || removed > 0)
            return;
        edit.added = copy_.mid(position, added);
    }
    if (edit.removed != edit.added) // not a change of format alone
        history_.record(std::move(edit));
}

// Replaces `length` characters at `position` with `text`. If the range no longer fits the
// document, the steps don't match it any more and all of them are dropped.
void TypingUndo::apply(int position, int length, const QString &text)
{
    QTextDocument *document = widget_->document();
    if (position + length > document->characterCount() - 1) {
        history_.clear();
        return;
    }
    // The insertion calls contentsChanged at once; the flag lets it update the copy without
    // recording the undo itself as a new edit.
    applying_ = true;
    QTextCursor cursor(document);
    cursor.setPosition(position);
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    applying_ = false;
    widget_->setTextCursor(cursor);
    widget_->ensureCursorVisible();
}

// Spares the program's changes the upkeep of the copy. The history stays, as its steps carry their
// own text and are applied without the copy.
void TypingUndo::forgetCopy()
{
    copy_.clear();
    copyValid_ = false;
}

// Puts the removed text back in place of the added one. For a step at 4 that replaced "ab" with
// "xyz", undo selects 4 to 7 and inserts "ab"; redo selects 4 to 6 and inserts "xyz".
void TypingUndo::undo()
{
    if (!widget_ || !history_.canUndo())
        return;
    const TextEdit edit = history_.takeUndo();
    apply(edit.position, static_cast<int>(edit.added.size()), edit.removed);
}

void TypingUndo::redo()
{
    if (!widget_ || !history_.canRedo())
        return;
    const TextEdit edit = history_.takeRedo();
    apply(edit.position, static_cast<int>(edit.removed.size()), edit.added);
}

bool TypingUndo::eventFilter(QObject *watched, QEvent *event)
{
    // The field's destruction sends it events too, when it is no field any more: only the events
    // below may look at it.
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::DragEnter:
    case QEvent::Drop:
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    // The user can't edit a read-only field, so it needs no copy and keeps its own keys and menu.
    if (!widget_ || widget_->isReadOnly())
        return false;
    switch (event->type()) {
    // Whatever may edit the text next: the copy must be there before the edit.
    case QEvent::FocusIn:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::DragEnter:
    case QEvent::Drop:
        ensureCopy();
        break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        if (watched == widget_) {
            ensureCopy();
            auto *key = static_cast<QKeyEvent *>(event);
            const bool isUndo = key->matches(QKeySequence::Undo);
            const bool isRedo = key->matches(QKeySequence::Redo);
            if (!isUndo && !isRedo)
                break;
            // Accepting the ShortcutOverride makes Qt deliver the key as a KeyPress instead of
            // triggering a shortcut. One keystroke brings both events, so only the KeyPress acts,
            // or two steps would be undone.
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                if (isUndo)
                    undo();
                else
                    redo();
            }
            return true;
        }
        break;
    case QEvent::ContextMenu:
        if (watched == widget_->viewport()) {
            ensureCopy();
            showMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

// The field's standard menu for an editable plain text, with Undo and Redo that are ours.
void TypingUndo::showMenu(const QPoint &at)
{
    QPlainTextEdit *widget = widget_;
    const bool selected = widget->textCursor().hasSelection();
    // Text after a tab is shown in the menu's shortcut column without registering a shortcut; the
    // keys themselves are handled in eventFilter.
    const auto withKey = [](const QString &text, QKeySequence::StandardKey key) {
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        return shortcut.isEmpty() ? text : text + QLatin1Char('\t') + shortcut;
    };
    auto *menu = new QMenu(widget);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(withKey(QStringLiteral("&Undo"), QKeySequence::Undo), this, &TypingUndo::undo)
        ->setEnabled(canUndo());
    menu->addAction(withKey(QStringLiteral("&Redo"), QKeySequence::Redo), this, &TypingUndo::redo)
        ->setEnabled(canRedo());
    menu->addSeparator();
    menu->addAction(withKey(QStringLiteral("Cu&t"), QKeySequence::Cut), widget, &QPlainTextEdit::cut)
        ->setEnabled(selected);
    menu->addAction(withKey(QStringLiteral("&Copy"), QKeySequence::Copy), widget, &QPlainTextEdit::copy)
        ->setEnabled(selected);
    menu->addAction(withKey(QStringLiteral("&Paste"), QKeySequence::Paste), widget, &QPlainTextEdit::paste)
        ->setEnabled(widget->canPaste());
    // Like Cut and Paste, this changes the document with neither flag set, so it is recorded as
    // the user's edit and can be undone.
    menu->addAction(QStringLiteral("&Delete"), widget,
                    [widget] { widget->textCursor().removeSelectedText(); })
        ->setEnabled(selected);
    menu->addSeparator();
    menu->addAction(withKey(QStringLiteral("Select &All"), QKeySequence::SelectAll), widget,
                    &QPlainTextEdit::selectAll)
        ->setEnabled(!widget->document()->isEmpty());
    // popup() returns at once, so the menu must outlive this function; it is on the heap and
    // deletes itself when closed.
    menu->popup(at);
}

} // namespace marlet::platform
