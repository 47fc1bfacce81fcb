/*
 * Hands the process arguments to applicationMain and returns its result as exit status.
 */
#include "Start.h"

int main(int argc, char **argv)
{
    return marlet::applicationMain(argc, argv);
}
