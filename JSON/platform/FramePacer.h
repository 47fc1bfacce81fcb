#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace marlet::platform {

// Holds the repaints of the controls that the program changes in bursts until the next frame is
// due: a batch without a pause changes the results field and the bar thousands of times a second,
// and a repaint for each change would keep the UI thread from everything else. A held control's
// updates are off until then, and switching them back on repaints each once, whole, in one paint
// of its window. One pacer serves all the controls of a window. UI thread only.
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
    QElapsedTimer lastFrame_;
    QList<QPointer<QWidget>> held_;
};

} // namespace marlet::platform
