// The run sequence of one link (see lk/lkmain.h).
#include "lk/lkmain.h"

#include <cstdlib>

#include "lk/messages.h"

const char *lk_program_name = "";
const char *lk_output_filename = "a.out";
int lk_input_seen = 0;
int lk_version_printed = 0;
int lk_delete_output_on_failure = 0;

void lk_assert_handler(const char *, const char *, const char *, int) {}

void lk_exit_cleanup(void) {}

int lk_main(int argc, char **argv) {
  lk_program_name = argc > 0 ? argv[0] : "lk";
  lk_msg_to_stderr("%P%F: no input files\n");
  std::exit(1);
}
