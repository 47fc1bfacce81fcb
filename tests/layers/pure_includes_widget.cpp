// Pure code that includes a widget header: must not build (tests/layers/tests.cmake).
#include <QWidget>
