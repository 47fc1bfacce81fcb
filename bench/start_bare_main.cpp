// The start-up floor: a bare Qt program that shows an empty main window of the program's size.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(560, 420);
    window.show();
    return QApplication::exec();
}
