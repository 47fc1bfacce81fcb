// The memory floor of the results field: marlet_bench_field LINES
// The real window, and LINES result lines appended to its results field one at a time, straight
// through Qt (a cursor at the end, as any line-by-line append must), with the event loop served
// as a run serves it. No log, no copy of the text, no network: what the field itself holds for a
// text of that many lines appended that way. Prints "key value" lines.
#include "BenchSupport.h"
#include "ControlNames.h"

#include "MarletAppDelegate.h"
#include "Start.h"

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace marlet;
using namespace marlet::bench;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stdout, "usage: %s LINES\n", argv[0]);
        return 2;
    }
    const long lines = std::atol(argv[1]);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    silenceQtMessages();
    QApplication app(argc, argv);
    MarletAppDelegate delegate;
    const std::unique_ptr<QMainWindow> window = startMainWindow(delegate);
    if (!window)
        return 3;
    auto *field = window->findChild<QPlainTextEdit *>(QString::fromLatin1(marlet::controls::zipcodes));
    // The widget alone: the controller's model of it (its mirror, its undo of typing) lets go.
    delegate.setZipcodes(nullptr);
    {
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const long idleHwm = procStatusKb("VmHWM");

    // As the program appends: off the undo stack.
    field->document()->setUndoRedoEnabled(false);
    QTextCursor cursor(field->document());
    for (long i = 0; i < lines; ++i) {
        const std::string pair = pairText(i);
        const QString line = QStringLiteral("\n2000 <Lat:%1 Lon:%2>")
                                 .arg(QString::fromStdString(pair.substr(0, pair.find(','))),
                                      QString::fromStdString(pair.substr(pair.find(',') + 1)));
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(line);
        if (i % 64 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    report("lines", static_cast<double>(lines));
    report("idle_hwm_kb", static_cast<double>(idleHwm));
    report("end_hwm_kb", static_cast<double>(procStatusKb("VmHWM")));
    report("text_chars", static_cast<double>(field->document()->characterCount() - 1));
    return 0;
}
