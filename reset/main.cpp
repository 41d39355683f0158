// telreset LETTER: renews the expired access of the caller on line.
#include "reset/reset.h"

int main(int argc, char** argv) { reset::RunReset(argc, argv); }
