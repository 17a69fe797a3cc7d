// A shared MIPS output with its link table and a dynamic object holding
// the linker-made dynamic sections, for the tests of dynamic sizing and
// symbol versions.  No link runs; the tests fill the table themselves.
#pragma once

#include <gtest/gtest.h>

#include "tov/elflink.h"
#include "tov/linker.h"
#include "tov/opncls.h"
#include "tov/section.h"
#include "tov/targets.h"
#include "elf_yaml_inputs.h"

class ElfDynobjFixture : public ::testing::Test {
 protected:
  tov_link_info info{};
  tov *out = nullptr;
  tov *dynobj = nullptr;

  // Makes the output `name`, its table, and (with `sections`) the dynamic
  // object's sections.
  void make(const char *name, bool sections = true) {
    out = new_mips_elf_output(name);
    dynobj = new_mips_elf_output("dynobj");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(dynobj, nullptr);
    info.output = out;
    info.shared = 1;
    info.hash = out->target->create_link_hash_table(out);
    ASSERT_NE(info.hash, nullptr);
    if (!sections) return;
    table()->dynamic_object = dynobj;
    for (const char *s : {".gnu.version", ".dynsym", ".dynstr", ".hash", ".gnu.hash", ".dynamic",
                          ".gnu.version_d", ".gnu.version_r"})
      ASSERT_NE(tov_append_section_with_flags(dynobj, s,
                                              SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS |
                                                  SEC_IN_MEMORY | SEC_LINKER_CREATED),
                nullptr);
  }
  void release() {
    if (info.hash != nullptr) out->target->free_link_hash_table(info.hash);
    if (dynobj != nullptr) _tov_free_descriptor(dynobj);
    if (out != nullptr) _tov_free_descriptor(out);
    info = tov_link_info{};
    out = dynobj = nullptr;
  }
  tov_elf_link_hash_table *table() { return tov_elf_hash_table_of(&info); }
  tov_section *section(const char *name) { return tov_linker_created_section_by_name(dynobj, name); }
};
