// The program's entry: everything lives in lk_main so that tests can link
// the whole linker without a second main.
#include "lk/lkmain.h"

int main(int argc, char **argv) { return lk_main(argc, argv); }
