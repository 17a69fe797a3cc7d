// Decoder of the C++ name schemes that came before the current ABI.
//
// demangle_old_scheme reads names such as "foo__3BarFi" ("Bar::foo(int)")
// in the family's own older scheme ("yandu") and in the cfront (ARM), Lucid,
// HP aCC and EDG schemes, chosen by the style bits of the work record's
// options (support/demangle.h). demangle_symbol calls it when the current
// ABI was not chosen or did not accept the name. A name is a function name
// (or member, operator, constructor, destructor, conversion, virtual table,
// type_info, thunk or static data member), a separator "__" and a signature
// of class qualification and argument types.
//
// The decoder is a recursive reader over the NUL-terminated text. Every
// nested step counts against a depth limit, and every text it builds against
// an output-length limit and a total amount of work; past any of them the
// name does not demangle (null), so the caller shows it as it stands.
#pragma once

#include <memory>
#include <string>
#include <vector>

// The state of one decoding. demangle_symbol makes a fresh one per call;
// the reader copies it whole to try another split of the name.
struct demangle_work {
  int options = 0;                  // option and style bits
  std::vector<std::string> types;   // mangled argument types, for 'T' and 'N'
  std::vector<std::string> ktypes;  // qualification prefixes, for 'K'
  std::vector<std::string> btypes;  // class and template names, for 'B'
  int constructor = 0;  // constructors found, not yet printed; 2: global
  int destructor = 0;   // the same for destructors
  int static_type = 0;  // 1 after 'S': a static member function
  int temp_start = 0;   // where a class's template arguments begin in the
                        // text; -1 while a top class name is read, 0: no cut
  int type_quals = 0;   // const 1, volatile 2, __restrict 4
  int dllimported = 0;  // 1 for an imported-symbol stub
  bool has_tmpl_args = false;           // decoding a template function
  std::vector<std::string> tmpl_args;   // its arguments, for 'X' and 'Y'
  int forgetting_types = 0;  // while non-zero, types are not remembered
  std::unique_ptr<std::string> previous_argument;  // for 'n' repeats
  int nrepeats = 0;          // repeats of the previous argument still due

  demangle_work() = default;
  demangle_work(const demangle_work &other) { olddem_copy_from(other); }
  demangle_work &operator=(const demangle_work &other) {
    if (this != &other) olddem_copy_from(other);
    return *this;
  }

 private:
  void olddem_copy_from(const demangle_work &other);
};

// New text (release with free) or null.
char *demangle_old_scheme(demangle_work *work, const char *mangled);

// Releases the 'K' and 'B' vectors; demangle_symbol calls it after a call.
void olddem_free_squangle_vectors(demangle_work *work);
// Releases the types, the template arguments and the previous argument.
void olddem_free_work_extras(demangle_work *work);
// Deep copy of a work record.
void olddem_work_copy(demangle_work *to, const demangle_work *from);

// Replaces the first marker character ('$' at start); returns it.
char demangle_set_marker(char marker);

// The mangled code of the first operator row that prints as `printed` and
// whose ANSI flag matches the DEMANGLE_QUALIFIERS bit of options, or null.
const char *demangle_operator_code(const char *printed, int options);

// For an operator function name such as "__ls" or "op$ls": writes
// "operator<<" into buf (size bytes) and returns 1; 0 when the name is not
// an operator or does not fit.
int demangle_operator_name(const char *opname, char *buf, unsigned size,
                           int options);
