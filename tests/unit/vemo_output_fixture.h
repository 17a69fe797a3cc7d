// A link in the making for the tests of the vemo finish and reports: the
// configuration at its defaults, a fresh layout, an S-record output with
// its link hash table in a directory of its own, and helpers that declare
// regions and make output sections.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lk/config.h"
#include "lk/emul.h"
#include "lk/lklang.h"
#include "lk/lklayout.h"
#include "lk/lkmain.h"
#include "lk/tmpoutput.h"
#include "lk/vemo_finish.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"

class VemoOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lk_set_config_defaults();
    if (!lk_current_emulation) lkemul_choose("elf32vemo");
    lang_setup();
    vemo_finish_reset();
    char pattern[] = "/tmp/vemo_output_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    lang_output_target = "srec";
    lang_open_output((dir + "/out.srec").c_str());
    ASSERT_NE(lang_output_tov, nullptr);
  }
  void TearDown() override {
    tov_close_no_write(lang_output_tov);
    lang_output_tov = nullptr;
    lk_link_info.hash = nullptr;
    lk_output_discard();
    vemo_finish_reset();
    std::string command = "rm -rf " + dir;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  void declare_region(const char *name, uint32_t origin, uint32_t length) {
    lang_region *r = lang_find_or_make_region(name, 1);
    r->origin = r->current = origin;
    r->length = length;
  }
  tov_section *output_section(const char *name, uint32_t vma, uint32_t lma, uint32_t size,
                              uint32_t flags, uint32_t marks = 0) {
    tov_section *s = tov_new_section(lang_output_tov, name);
    s->flags = flags;
    s->state |= marks;
    s->vma = vma;
    s->lma = lma;
    s->size = s->input_size = size;
    return s;
  }

  std::string dir;
};
