// Command-line option parser (see optparse.h).
//
// In the permuting ordering the operands met so far form the run
// [operands_begin, operands_end); whenever options were scanned after that
// run, optparse_permute rotates it behind them, so at the end every option
// precedes every operand and both keep their relative order.
#include "support/optparse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int optparse_index = 1;
char *optparse_argument = nullptr;
int optparse_print_errors = 1;
int optparse_failed_option = '?';

namespace {

const char *cluster_pos;     // position inside the current option word
int operands_begin;          // the run of operands skipped so far
int operands_end;
int ordering;
bool posixly_correct;
bool initialised;

bool is_operand(const char *word) { return word[0] != '-' || word[1] == '\0'; }

// The option character's place in the option string, or null; the
// terminating null is never an option character.
const char *option_char(const char *shortopts, char c) {
  return c == '\0' ? nullptr : strchr(shortopts, c);
}

void to_end_of_text() { cluster_pos += strlen(cluster_pos); }

struct long_match {
  const optparse_long_option *row = nullptr;
  int index = -1;
  bool exact = false;
  bool ambiguous = false;
};

// Matches the name [name, name_end) against the table: an exact match is
// taken at once; otherwise a single abbreviation is, and a second one makes
// the name ambiguous.
long_match match_long(const optparse_long_option *table, const char *name,
                      const char *name_end) {
  long_match m;
  size_t len = static_cast<size_t>(name_end - name);
  for (int i = 0; table[i].name; ++i) {
    if (strncmp(table[i].name, name, len) != 0) continue;
    if (strlen(table[i].name) == len) {
      m.row = &table[i];
      m.index = i;
      m.exact = true;
      m.ambiguous = false;
      return m;
    }
    if (!m.row) {
      m.row = &table[i];
      m.index = i;
    } else {
      m.ambiguous = true;
    }
  }
  return m;
}

// Returns the option's code for a recognised row: records the row index and
// stores the value through the flag pointer when there is one.
int deliver(const long_match &m, int *longindex) {
  to_end_of_text();
  if (longindex) *longindex = m.index;
  if (m.row->flag) {
    *m.row->flag = m.row->value;
    return 0;
  }
  return m.row->value;
}

}  // namespace

#define OPTPARSE_MESSAGE(...)                          \
  do {                                                 \
    if (optparse_print_errors) fprintf(stderr, __VA_ARGS__); \
  } while (0)

void optparse_permute(char **argv) {
  int bottom = operands_begin;
  int middle = operands_end;
  int top = optparse_index;
  while (top > middle && middle > bottom) {
    if (top - middle > middle - bottom) {
      int len = middle - bottom;
      for (int i = 0; i < len; ++i) {
        char *t = argv[bottom + i];
        argv[bottom + i] = argv[top - len + i];
        argv[top - len + i] = t;
      }
      top -= len;
    } else {
      int len = top - middle;
      for (int i = 0; i < len; ++i) {
        char *t = argv[bottom + i];
        argv[bottom + i] = argv[middle + i];
        argv[middle + i] = t;
      }
      bottom += len;
    }
  }
  operands_begin += optparse_index - operands_end;
  operands_end = optparse_index;
}

int optparse_scan(int argc, char **argv, const char *shortopts,
                  const optparse_long_option *longopts, int *longindex,
                  int long_only) {
  optparse_argument = nullptr;

  if (optparse_index == 0 || !initialised) {
    if (optparse_index == 0) optparse_index = 1;
    operands_begin = operands_end = optparse_index;
    cluster_pos = nullptr;
    posixly_correct = getenv("POSIXLY_CORRECT") != nullptr;
    if (shortopts[0] == '-')
      ordering = OPTPARSE_RETURN_OPERANDS;
    else if (shortopts[0] == '+' || posixly_correct)
      ordering = OPTPARSE_STOP_AT_OPERAND;
    else
      ordering = OPTPARSE_PERMUTE_OPERANDS;
    initialised = true;
  }
  if (shortopts[0] == '-' || shortopts[0] == '+') ++shortopts;
  // An index moved past the end by the caller is the end, not a word.
  if (optparse_index > argc) optparse_index = argc;
  const int missing_code = shortopts[0] == ':' ? ':' : '?';

  if (cluster_pos == nullptr || *cluster_pos == '\0') {
    // A caller may have moved optparse_index back.
    if (operands_end > optparse_index) operands_end = optparse_index;
    if (operands_begin > optparse_index) operands_begin = optparse_index;

    if (ordering == OPTPARSE_PERMUTE_OPERANDS) {
      if (operands_begin != operands_end && operands_end != optparse_index)
        optparse_permute(argv);
      else if (operands_end != optparse_index)
        operands_begin = optparse_index;
      while (optparse_index < argc && is_operand(argv[optparse_index])) ++optparse_index;
      operands_end = optparse_index;
    }

    // "--" ends the options; everything after it is an operand.
    if (optparse_index != argc && strcmp(argv[optparse_index], "--") == 0) {
      ++optparse_index;
      if (operands_begin != operands_end && operands_end != optparse_index)
        optparse_permute(argv);
      else if (operands_begin == operands_end)
        operands_begin = optparse_index;
      operands_end = argc;
      optparse_index = argc;
    }

    if (optparse_index == argc) {
      if (operands_begin != operands_end) optparse_index = operands_begin;
      return -1;
    }

    if (is_operand(argv[optparse_index])) {
      if (ordering == OPTPARSE_STOP_AT_OPERAND) return -1;
      optparse_argument = argv[optparse_index++];
      return 1;
    }

    cluster_pos = argv[optparse_index] + 1 +
                  (longopts && argv[optparse_index][1] == '-' ? 1 : 0);
  }

  const char *word = argv[optparse_index];
  if (longopts &&
      (word[1] == '-' ||
       (long_only && (word[2] != '\0' || !option_char(shortopts, word[1]))))) {
    const char *name_end = cluster_pos;
    while (*name_end && *name_end != '=') ++name_end;
    long_match m = match_long(longopts, cluster_pos, name_end);

    if (m.ambiguous && !m.exact) {
      OPTPARSE_MESSAGE("%s: option `%s' is ambiguous\n", argv[0], word);
      to_end_of_text();
      ++optparse_index;
      optparse_failed_option = 0;
      return '?';
    }

    if (m.row) {
      ++optparse_index;
      if (*name_end) {
        if (m.row->arg_kind != OPTARG_NONE) {
          optparse_argument = const_cast<char *>(name_end + 1);
        } else {
          if (word[1] == '-')
            OPTPARSE_MESSAGE("%s: option `--%s' doesn't allow an argument\n", argv[0],
                             m.row->name);
          else
            OPTPARSE_MESSAGE("%s: option `%c%s' doesn't allow an argument\n", argv[0],
                             word[0], m.row->name);
          to_end_of_text();
          optparse_failed_option = m.row->value;
          return '?';
        }
      } else if (m.row->arg_kind == OPTARG_REQUIRED) {
        if (optparse_index < argc) {
          optparse_argument = argv[optparse_index++];
        } else {
          OPTPARSE_MESSAGE("%s: option `%s' requires an argument\n", argv[0], word);
          to_end_of_text();
          optparse_failed_option = m.row->value;
          return missing_code;
        }
      }
      return deliver(m, longindex);
    }

    // In long-only mode a word that names no long option may still be a
    // cluster of short options.
    if (!long_only || word[1] == '-' || !option_char(shortopts, *cluster_pos)) {
      if (word[1] == '-')
        OPTPARSE_MESSAGE("%s: unrecognized option `--%s'\n", argv[0], cluster_pos);
      else
        OPTPARSE_MESSAGE("%s: unrecognized option `%c%s'\n", argv[0], word[0], cluster_pos);
      cluster_pos = "";
      ++optparse_index;
      optparse_failed_option = 0;
      return '?';
    }
  }

  // A short option.
  char c = *cluster_pos++;
  const char *entry = option_char(shortopts, c);
  if (*cluster_pos == '\0') ++optparse_index;
  if (!entry || c == ':') {
    if (posixly_correct)
      OPTPARSE_MESSAGE("%s: illegal option -- %c\n", argv[0], c);
    else
      OPTPARSE_MESSAGE("%s: invalid option -- %c\n", argv[0], c);
    optparse_failed_option = static_cast<unsigned char>(c);
    return '?';
  }

  if (entry[0] == 'W' && entry[1] == ';') {
    // "-W word" stands for the long option named by the word.
    if (*cluster_pos) {
      optparse_argument = const_cast<char *>(cluster_pos);
      ++optparse_index;
    } else if (optparse_index == argc) {
      OPTPARSE_MESSAGE("%s: option requires an argument -- %c\n", argv[0], c);
      optparse_failed_option = static_cast<unsigned char>(c);
      cluster_pos = nullptr;
      return missing_code;
    } else {
      optparse_argument = argv[optparse_index++];
    }
    cluster_pos = optparse_argument;
    const char *name_end = cluster_pos;
    while (*name_end && *name_end != '=') ++name_end;
    long_match m;
    if (longopts) m = match_long(longopts, cluster_pos, name_end);
    if (m.ambiguous && !m.exact) {
      OPTPARSE_MESSAGE("%s: option `-W %s' is ambiguous\n", argv[0], optparse_argument);
      to_end_of_text();
      return '?';
    }
    if (m.row) {
      if (*name_end) {
        if (m.row->arg_kind != OPTARG_NONE) {
          optparse_argument = const_cast<char *>(name_end + 1);
        } else {
          OPTPARSE_MESSAGE("%s: option `-W %s' doesn't allow an argument\n", argv[0],
                           m.row->name);
          to_end_of_text();
          return '?';
        }
      } else if (m.row->arg_kind == OPTARG_REQUIRED) {
        if (optparse_index < argc) {
          optparse_argument = argv[optparse_index++];
        } else {
          OPTPARSE_MESSAGE("%s: option `%s' requires an argument\n", argv[0],
                           argv[optparse_index - 1]);
          to_end_of_text();
          return missing_code;
        }
      }
      return deliver(m, longindex);
    }
    cluster_pos = nullptr;
    return 'W';
  }

  if (entry[1] == ':') {
    if (entry[2] == ':') {
      // Optional argument: only text attached in the same word counts.
      if (*cluster_pos) {
        optparse_argument = const_cast<char *>(cluster_pos);
        ++optparse_index;
      }
    } else if (*cluster_pos) {
      optparse_argument = const_cast<char *>(cluster_pos);
      ++optparse_index;
    } else if (optparse_index == argc) {
      OPTPARSE_MESSAGE("%s: option requires an argument -- %c\n", argv[0], c);
      optparse_failed_option = static_cast<unsigned char>(c);
      cluster_pos = nullptr;
      return missing_code;
    } else {
      optparse_argument = argv[optparse_index++];
    }
    cluster_pos = nullptr;
  }
  return static_cast<unsigned char>(c);
}

int optparse_short(int argc, char **argv, const char *shortopts) {
  return optparse_scan(argc, argv, shortopts, nullptr, nullptr, 0);
}

int optparse_long(int argc, char **argv, const char *shortopts,
                  const optparse_long_option *longopts, int *longindex) {
  return optparse_scan(argc, argv, shortopts, longopts, longindex, 0);
}

int optparse_long_only(int argc, char **argv, const char *shortopts,
                       const optparse_long_option *longopts, int *longindex) {
  return optparse_scan(argc, argv, shortopts, longopts, longindex, 1);
}
