// The run sequence of one link (see lk/lkmain.h).  Until the option parser
// and the object-file library land, it reports that there is nothing to
// link.
#include "lk/lkmain.h"

#include "lk/config.h"
#include "lk/messages.h"
#include "lk/tmpoutput.h"
#include "support/alloc.h"

const char *lk_program_name = "";
const char *lk_output_filename = "a.out";
int lk_input_seen = 0;
int lk_version_printed = 0;
int lk_delete_output_on_failure = 0;

void lk_assert_handler(const char *, const char *, const char *, int) {
  lk_config.make_executable = 0;
}

void lk_exit_cleanup(void) {
  // The output exists only under its temporary name until the link
  // succeeded; the name the user gave is never removed.
  if (lk_output_filename && lk_delete_output_on_failure) lk_output_discard();
}

int lk_main(int argc, char **argv) {
  lk_program_name = argc > 0 ? argv[0] : "lk";
  alloc_set_program_name(lk_program_name);
  register_exit_function(lk_exit_cleanup);
  lk_set_config_defaults();
  lk_msg_to_stderr("%P%F: no input files\n");
  exit_with_cleanup(1);
}
