// Stands in for <QtWidgets/qtwidgetsglobal.h> in pure code, which the build keeps apart from widgets and sockets:
// one error that names the rule, then the real header, so nothing else fails after it.
#pragma once
#error "pure code must not include Qt Widgets: it stays apart from widgets, networking and sockets (CONTRIBUTING.md, Layers)"
#include_next <QtWidgets/qtwidgetsglobal.h>
