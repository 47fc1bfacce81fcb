// Pure code of the local service that includes sockets: must not build (tests/layers/tests.cmake).
#include <sys/socket.h>
