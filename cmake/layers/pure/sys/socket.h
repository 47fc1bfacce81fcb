// Stands in for <sys/socket.h> in pure code, which the build keeps apart from widgets and sockets:
// one error that names the rule, then the real header, so nothing else fails after it.
#pragma once
#error "pure code must not include sockets: it stays apart from widgets, networking and sockets (CONTRIBUTING.md, Layers)"
#include_next <sys/socket.h>
