// The run sequence of one link, from the command line to the closed output.
#pragma once

int lk_main(int argc, char **argv);
