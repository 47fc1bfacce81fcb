#pragma once

#include "platform/TypingUndo.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QPlainTextEdit;

namespace marlet::platform {

class FramePacer;

// The results field: the window's multi-line field (`zipcodes`) and the results text it holds.
// The text and its log form are kept beside the document, so an append neither reads the whole
// document back nor converts the whole text for the log: only the tail is converted and inserted,
// and the step's own cost does not grow with the text. Any change the program did not make itself
// (typing, undo, a paste) drops the copies, and the next read takes the document's text.
//
// The user's typing stays undoable across the program's changes, which themselves leave nothing
// to undo (TypingUndo.h).
//
// With no widget attached (an outlet left unconnected, or a field already gone) it reads as the
// empty text and every change does nothing. UI thread only.
class ResultsField : public QObject {
    Q_OBJECT

public:
    // Repaints that the appends cause go through the pacer, which must outlive the field.
    explicit ResultsField(FramePacer &pacer, QObject *parent = nullptr);

    void attach(QPlainTextEdit *widget);
    QPlainTextEdit *widget() const;

    // The whole text, including what the user typed.
    QString text();
    // Replaces the whole text. The program's own text is the results text, character for
    // character: the document shows some characters differently (a CR or U+2028 as a line break,
    // a no-break space read back as a space), and reading it back would change what is counted
    // and saved.
    void setText(const QString &text);
    // The append step, whole: reads the text, joins `tail` to it, hands the whole new text in its
    // log form (text/LogForm.h) to `logWhole` (one entry) and sets it.
    void appendTail(const QString &tail, const std::function<void(QByteArrayView)> &logWhole);

    void setEnabled(bool enabled);
    // Editable: the user may type into the field and change its text.
    void setEditable(bool editable);

private:
    const QString &mirroredText();
    const QByteArray &mirroredLogForm();
    void insertAtEnd(const QString &tail);
    template <typename Change> void withoutUndo(Change change);
    void dropHiddenLineLayouts(int addedBlocks);

    FramePacer &pacer_;
    TypingUndo typing_;
    QPointer<QPlainTextEdit> widget_;
    QMetaObject::Connection documentChange_;
    QString text_;
    QByteArray logged_; // the text in its log form
    bool valid_ = false;
    bool loggedValid_ = false;
    bool selfChange_ = false;
};

} // namespace marlet::platform
