// Names for the cases of a parameterised test.  A case is named by its own
// label, made into a valid test name, so that a failing case can be read in
// the list and rerun by name, e.g.
//   unit_tests --gtest_filter='Table/ElfBadInput.RefusedOrReported/group_larger_than_the_file'
// rather than by its index or a dump of the parameter's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <string_view>

// Letters and digits as they are; each run of other characters becomes one
// '_', and none is left at either end ("corrupt string-table index" ->
// "corrupt_string_table_index", "--unresolved-symbols=ignore-all" ->
// "unresolved_symbols_ignore_all").
inline std::string test_case_name(std::string_view label) {
  std::string name;
  bool gap = false;
  for (char c : label) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "unnamed" : name;
}

// The name generator, fourth argument of INSTANTIATE_TEST_SUITE_P: names
// each case by `Label`, a member of the case that holds its label or a
// function of the case that makes one.
template <auto Label>
struct case_named_by {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
    return test_case_name(std::invoke(Label, info.param));
  }
};
