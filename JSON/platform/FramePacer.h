#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace marlet::platform {

// Holds the repaints of the controls that the program changes until a frame after the first
// change: a batch without a pause changes the results field and the bar thousands of times a
// second, and a repaint for each change would keep the UI thread from everything else; and a paced
// batch's line is appended and counted in steps a worker hands over one after the other, which a
// repaint in between would hold up (the line's repaint comes in the pause instead). A held
// control's updates are off until then, and switching them back on repaints each once, whole, in
// one paint of its window. One pacer serves all the controls of a window. UI thread only.
class FramePacer : public QObject {
    Q_OBJECT

public:
    explicit FramePacer(QObject *parent = nullptr);

    // Called before the program changes the control. A control whose updates someone else turned
    // off is left alone.
    void hold(QWidget *control);

private:
    void release();

    QTimer timer_;
    QList<QPointer<QWidget>> held_;
};

} // namespace marlet::platform
