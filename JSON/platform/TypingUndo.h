#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QPlainTextEdit;

namespace marlet::platform {

// One change of a text: at `position`, `removed` gave way to `added`.
struct TextEdit {
    int position = 0;
    QString removed;
    QString added;
};

// The user's edits of a text, to take back and bring back one at a time. Typing a run of
// characters, or deleting one with Backspace or Delete, is one edit, as in Qt's own editors.
class EditHistory {
public:
    void record(TextEdit edit);
    // The next edit recorded starts an edit of its own.
    void breakRun() { mayMerge_ = false; }
    void clear();

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // The edit to take back (its `added` becomes its `removed` again), moved to the redo side.
    TextEdit takeUndo();
    // The edit to make again, moved back to the undo side.
    TextEdit takeRedo();

private:
    // The last edit of one side, moved to the other.
    TextEdit moveLast(std::vector<TextEdit> &from, std::vector<TextEdit> &to);

    std::vector<TextEdit> undo_;
    std::vector<TextEdit> redo_;
    bool mayMerge_ = false;
};

// Undo for a field whose text the program also changes. Qt keeps one undo stack per document and
// has no way to leave an edit off it other than turning undo off, which empties it; so the
// program's appends would either be undone by Ctrl+Z one by one (and a batch's worth of them is
// megabytes) or take the user's typing with them. The field's own undo is therefore off for good,
// and this object keeps the user's edits instead: Ctrl+Z, Ctrl+Shift+Z and the context menu's
// Undo and Redo take back and bring back what the user did, never the program's text.
//
// The program tells it of each of its changes (programChange). An edit needs the text it removed,
// so a copy of the document's text is kept from the moment the user first comes near the field
// (focus, a key, a click, a drop, its context menu) until the program replaces the whole text or
// greys the field out: nothing is kept while the user leaves the field alone, as during a batch.
// UI thread only.
class TypingUndo : public QObject {
    Q_OBJECT

public:
    explicit TypingUndo(QObject *parent = nullptr);

    void attach(QPlainTextEdit *widget);

    // Runs the program's change of the text. `replacesAll`: the whole text is new, and nothing
    // typed before it can be taken back.
    template <typename Change> void programChange(Change change, bool replacesAll)
    {
        programChange_ = true;
        change();
        programChange_ = false;
        if (replacesAll)
            reset();
        else
            history_.breakRun();
    }

    // Drops the copy of the text until the user next comes near the field; what can be undone
    // stays.
    void forgetCopy();

    void undo();
    void redo();
    bool canUndo() const { return history_.canUndo(); }
    bool canRedo() const { return history_.canRedo(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void contentsChanged(int position, int removed, int added);
    void apply(int position, int length, const QString &text);
    bool ensureCopy();
    QString documentRange(int from, int count) const;
    void reset();
    void showMenu(const QPoint &at);

    QPointer<QPlainTextEdit> widget_;
    QMetaObject::Connection documentChange_;
    EditHistory history_;
    // The document's text as its positions count it: a block break is U+2029, and the document's
    // final break is included, so the length is the document's character count.
    QString copy_;
    bool copyValid_ = false;
    bool programChange_ = false;
    bool applying_ = false;
};

} // namespace marlet::platform
