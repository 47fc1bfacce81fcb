#include "platform/Application.h"

int main(int argc, char **argv)
{
    return marlet::platform::applicationMain(argc, argv);
}
