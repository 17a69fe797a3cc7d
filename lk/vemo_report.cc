// The vemo emulation's memory-usage report, XML summary and --crypto list
// (see lk/vemo_report.h).
#include "lk/vemo_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lk/config.h"
#include "lk/device.h"
#include "lk/eelf32vemo.h"
#include "lk/lklang.h"
#include "lk/lkmain.h"
#include "lk/vemo_alloc.h"
#include "lk/vemo_attributes.h"
#include "lk/vemo_finish.h"
#include "support/alloc.h"
#include "support/hostpath.h"
#include "tov/arch.h"
#include "tov/section.h"

// Turns the finished section layout into a readable usage report, an XML total of program and data
// memory, and a tab-separated list of selected sections. All three walk the global
// vemo_section_list: the report and the summary rebuild it first, the list writer does so when no
// node holds a section. For the region tables and the summary, place_in_region decides whether a
// section counts and at which address, so both apply the same rule. Descriptions come from the two
// tables below through a cursor. The list writer also renames output sections, so it has to run
// before the output is written.
const vemo_section_description vemo_section_description_table[81] = {
    {"", ""},
    {".text", "App's exec code"},
    {".rodata", "Read-only const"},
    {".sdata2", "Small initialized, constant global and static data template"},
    {".sbss2", "Small uninitialized, constant global and static data"},
    {".eh_frame_hdr", "Stack unwind header"},
    {".eh_frame", "Stack unwind info"},
    {".data", "Data-init template"},
    {".got", "Global offset table"},
    {".sdata", "Small data-init template"},
    {".lit8", "8-byte constants"},
    {".lit4", "4-byte constants"},
    {".ramfunc", "RAM-funct template"},
    {".startup", "C startup code"},
    {".app_excpt", "General-Exception"},
    {".reset", "Reset handler"},
    {".bev_excpt", "BEV-Exception"},
    {".vector_0", "Interrupt Vector 0"}, {".vector_1", "Interrupt Vector 1"},
    {".vector_2", "Interrupt Vector 2"}, {".vector_3", "Interrupt Vector 3"},
    {".vector_4", "Interrupt Vector 4"}, {".vector_5", "Interrupt Vector 5"},
    {".vector_6", "Interrupt Vector 6"}, {".vector_7", "Interrupt Vector 7"},
    {".vector_8", "Interrupt Vector 8"}, {".vector_9", "Interrupt Vector 9"},
    {".vector_10", "Interrupt Vector 10"}, {".vector_11", "Interrupt Vector 11"},
    {".vector_12", "Interrupt Vector 12"}, {".vector_13", "Interrupt Vector 13"},
    {".vector_14", "Interrupt Vector 14"}, {".vector_15", "Interrupt Vector 15"},
    {".vector_16", "Interrupt Vector 16"}, {".vector_17", "Interrupt Vector 17"},
    {".vector_18", "Interrupt Vector 18"}, {".vector_19", "Interrupt Vector 19"},
    {".vector_20", "Interrupt Vector 20"}, {".vector_21", "Interrupt Vector 21"},
    {".vector_22", "Interrupt Vector 22"}, {".vector_23", "Interrupt Vector 23"},
    {".vector_24", "Interrupt Vector 24"}, {".vector_25", "Interrupt Vector 25"},
    {".vector_26", "Interrupt Vector 26"}, {".vector_27", "Interrupt Vector 27"},
    {".vector_28", "Interrupt Vector 28"}, {".vector_29", "Interrupt Vector 29"},
    {".vector_30", "Interrupt Vector 30"}, {".vector_31", "Interrupt Vector 31"},
    {".vector_32", "Interrupt Vector 32"}, {".vector_33", "Interrupt Vector 33"},
    {".vector_34", "Interrupt Vector 34"}, {".vector_35", "Interrupt Vector 35"},
    {".vector_36", "Interrupt Vector 36"}, {".vector_37", "Interrupt Vector 37"},
    {".vector_38", "Interrupt Vector 38"}, {".vector_39", "Interrupt Vector 39"},
    {".vector_40", "Interrupt Vector 40"}, {".vector_41", "Interrupt Vector 41"},
    {".vector_42", "Interrupt Vector 42"}, {".vector_43", "Interrupt Vector 43"},
    {".vector_44", "Interrupt Vector 44"}, {".vector_45", "Interrupt Vector 45"},
    {".vector_46", "Interrupt Vector 46"}, {".vector_47", "Interrupt Vector 47"},
    {".vector_48", "Interrupt Vector 48"}, {".vector_49", "Interrupt Vector 49"},
    {".vector_50", "Interrupt Vector 50"}, {".vector_51", "Interrupt Vector 51"},
    {".vector_52", "Interrupt Vector 52"}, {".vector_53", "Interrupt Vector 53"},
    {".vector_54", "Interrupt Vector 54"}, {".vector_55", "Interrupt Vector 55"},
    {".vector_56", "Interrupt Vector 56"}, {".vector_57", "Interrupt Vector 57"},
    {".vector_58", "Interrupt Vector 58"}, {".vector_59", "Interrupt Vector 59"},
    {".vector_60", "Interrupt Vector 60"}, {".vector_61", "Interrupt Vector 61"},
    {".vector_62", "Interrupt Vector 62"}, {".vector_63", "Interrupt Vector 63"},
};

const vemo_section_description vemo_data_section_description_table[12] = {
    {"", ""},
    {".data", "Initialized data"},
    {".got", "Global offset table"},
    {".sdata", "Small init data"},
    {".lit8", "8-byte constants"},
    {".lit4", "4-byte constants"},
    {".sbss", "Small uninit data"},
    {".bss", "Uninitialized data"},
    {".heap", "Dynamic Memory heap"},
    {".stack", "Min reserved for stack"},
    {".ramfunc", "RAM functions"},
    {".dbg_data", "Memory reserved for debugger exec"},
};

namespace {

// One memory region of a report table.
struct report_region {
  // Key for lang_region_is_declared and declared_region; a name the link does not declare gets no
  // table.
  const char *name;
  const char *title;
  // Padded on the left to 34 characters in both arrays, so that the colons of the region totals
  // line up.
  const char *total_label;
};

// The array order is the order of the tables in the report.
const report_region kProgramRegions[] = {
    {"kseg0_program_mem", "kseg0 Program-Memory Usage", "      Total kseg0_program_mem used"},
    {"kseg0_boot_mem", "kseg0 Boot-Memory Usage", "         Total kseg0_boot_mem used"},
    {"exception_mem", "Exception-Memory Usage ", "          Total exception_mem used"},
    {"kseg1_boot_mem", "kseg1 Boot-Memory Usage", "         Total kseg1_boot_mem used"},
};
const report_region kDataRegions[] = {
    {"kseg0_data_mem", "kseg0 Data-Memory Usage", "         Total kseg0_data_mem used"},
    {"kseg1_data_mem", "kseg1 Data-Memory Usage", "         Total kseg1_data_mem used"},
};

// Taken from the array itself, so the cursor's wrap-around stays right when rows are added; the
// array bounds here and in the header must change with them.
constexpr int kProgramRows = int(std::size(vemo_section_description_table));
constexpr int kDataRows = int(std::size(vemo_data_section_description_table));

const char kHeader[] =
    "section                    address  length [bytes]      (dec)  Description\n";
const char kRule[] = "-------                 ----------  -------------------------  -----------\n";
// Begins with a newline because print_total and vemo_print_share leave their line open; the
// separator is what ends it.
const char kSeparator[] =
    "\n        --------------------------------------------------------------------------\n";
// The numbers are read as long, so each argument has to be cast to unsigned long or long. The name
// column is 24 wide, one more than the longest reported name, which keeps a blank before the
// address.
const char kLineFormat[] = "%-24s%#10lx     %#10lx  %10ld  %s \n";
// Names longer than this are cut in the section lines.
constexpr size_t kMaxReportedName = 23;
// Fill sections carry this in their names.
const char kFillMark[] = "fill$";
// Marker sections of user-defined memory: "__memory_" + the memory's name.
const char kMemoryPrefix[] = "__memory_";
// A coherent section is reported at its cached (kseg0) address.
constexpr uint32_t kCoherentBit = 0x20000000;

// A null S counts as not containing PART, so unnamed sections can be passed in.
bool contains(const char *s, const char *part) { return s && std::strstr(s, part) != nullptr; }

// The text of NAME up to its first '%'.
std::string cut_at_percent(const char *name) {
  const char *p = std::strchr(name, '%');
  return p ? std::string(name, p) : std::string(name);
}

// Run and load address of a section, as the reports count them.
void report_addresses(const tov_section *s, uint32_t *run, uint32_t *load) {
  *run = s->vma;
  *load = s->lma;
  // Clearing the bit turns 0xa0000200 into 0x80000200. Run and load address are both changed, so a
  // coherent section is matched against the kseg0 regions and not the kseg1 ones.
  if (vemo_attributes_from_flags(s) & VEMO_ATTR_COHERENT) {
    *run &= ~kCoherentBit;
    *load &= ~kCoherentBit;
  }
}

// Where the section is counted in the region: its run address when the
// section lies wholly inside it there, else its load image (only for a
// section with contents); false when neither lies inside.
bool place_in_region(const tov_section *s, uint32_t origin, uint32_t length, uint32_t *at) {
  // Sections that take no memory in the target, such as debug information, belong to no region.
  if (!(s->flags & SEC_ALLOC)) return false;
  uint32_t run, load;
  report_addresses(s, &run, &load);
  // 64-bit: a region that ends at the top of the address space does not
  // wrap round to 0.
  uint64_t end = uint64_t{origin} + length;
  uint64_t size = s->size;
  // The sum is 64-bit because size is, so a section near the top of the address space cannot wrap
  // and seem to fit. A section that straddles the region's end fails the test and is not counted
  // in part.
  if (origin <= run && run + size <= end) {
    *at = run;
    return true;
  }
  // With a region at 0x9d000000 of 0x80000 bytes, an 8-byte .data that runs at 0x80000200 and
  // loads at 0x9d000010 fails the run test but is placed here at 0x9d000010. The same section also
  // counts in the data region by its run address. One without contents, such as .bss, has no image
  // to store and stops at the run test.
  if ((s->flags & SEC_HAS_CONTENTS) && origin <= load && load + size <= end) {
    *at = load;
    return true;
  }
  // The caller's address is left unset here, so it may be read only after a true result.
  return false;
}

tov *output_file() { return lk_link_info.output; }

// A declared region (never null for a declared name).
lang_region *declared_region(const char *name) {
  // The emulation's own lookup goes first; the general one is asked only when that gives null.
  lang_region *r = vemo_get_region(name);
  return r ? r : lang_find_region(name);
}

// vemo_section_list anew from the output's sections, in load-address order.
void rebuild_section_list() {
  // The order matters: the old list is released, a fresh one takes its place in the global, and
  // only then is that pointer handed to the callback that fills it. Pointers to old nodes must not
  // be kept across this call.
  vemo_free_section_list(&vemo_section_list);
  vemo_new_section_list(&vemo_section_list);
  if (output_file()) tov_map_over_sections(output_file(), vemo_build_section_list, vemo_section_list);
}

bool holds_a_section(const vemo_section_node *list) {
  // Nodes without a section do not count, so a list made up only of such nodes is treated as
  // empty.
  for (const vemo_section_node *n = list; n; n = n->next)
    if (n->section) return true;
  return false;
}

// The section lines of one region and their total; fill sections are left
// out of the program tables.
uint64_t report_region_sections(uint32_t origin, uint32_t length, bool with_fill,
                                vemo_description_cursor *cursor, FILE *stream) {
  // The callee returns 0 for a section it does not print, so this sum equals the lengths shown in
  // the table.
  uint64_t sum = 0;
  for (vemo_section_node *n = vemo_section_list; n; n = n->next) {
    if (!n->sec()) continue;
    if (!with_fill && contains(n->sec()->name, kFillMark)) continue;
    sum += tov_vemo_report_sections(n, origin, length, cursor, stream);
  }
  return sum;
}

void print_total(const char *label, uint64_t used, FILE *stream) {
  // No newline is written, so that the share of the capacity can follow on the same line.
  std::fprintf(stream, "%s  :  %#10lx  %10ld  ", label, (unsigned long)used, (long)used);
}

// The total of a whole memory between two separators, with its share of
// the capacity (none for a capacity of 0).
void print_memory_total(const char *label, uint64_t used, uint64_t capacity, FILE *stream) {
  std::fputs(kSeparator, stream);
  print_total(label, used, stream);
  // The test also guards the division in vemo_print_share, which relies on a total other than 0.
  if (capacity != 0) vemo_print_share(used, capacity, stream);
  std::fputs(kSeparator, stream);
}

// One table of regions (program or data memory): title, header and section
// lines of every declared region with its total and share.  Adds to the
// used bytes and the capacity.
void report_region_table(const report_region *regions, size_t count, bool with_fill,
                         const vemo_section_description *table, int rows, uint64_t *used,
                         uint64_t *capacity, FILE *stream) {
  // One cursor serves all regions of the table, so a search in the next region starts from the
  // last row found in the previous one.
  vemo_description_cursor cursor;
  vemo_reset_description_cursor(&cursor, table, rows);
  for (size_t i = 0; i < count; ++i) {
    if (!lang_region_is_declared(regions[i].name)) continue;
    lang_region *r = declared_region(regions[i].name);
    if (!r) continue;
    // The leading newlines also end the open total line of the region before.
    std::fprintf(stream, "\n\n%s\n", regions[i].title);
    std::fputs(kHeader, stream);
    std::fputs(kRule, stream);
    uint64_t sum = report_region_sections(r->origin, r->length, with_fill, &cursor, stream);
    print_total(regions[i].total_label, sum, stream);
    // A region of length 0 still gets its table and total, but no share, as there is nothing to
    // divide by.
    if (r->length != 0) vemo_print_share(sum, r->length, stream);
    *used += sum;
    *capacity += r->length;
  }
}

// Serial memory has its own total and is not added to program memory. Unlike the program tables,
// this one lists fill sections too. Nothing is printed unless the region is declared and the
// device has such memory.
void report_serial_memory(FILE *stream) {
  if (!lang_region_is_declared("serial_mem") || !vemo_device_has_serial_mem(vemo_processor_arch))
    return;
  lang_region *r = declared_region("serial_mem");
  if (!r) return;
  vemo_description_cursor cursor;
  vemo_reset_description_cursor(&cursor, vemo_section_description_table, kProgramRows);
  std::fputs("\n\nSerial Memory Usage\n", stream);
  std::fputs(kHeader, stream);
  std::fputs(kRule, stream);
  uint64_t sum = report_region_sections(r->origin, r->length, true, &cursor, stream);
  print_memory_total("         Total Serial Memory Used", sum, r->length, stream);
}

void report_reservation(FILE *stream) {
  std::fprintf(stream, "\n\n%s\n", "Dynamic Data-Memory Reservation");
  std::fputs(kHeader, stream);
  std::fputs(kRule, stream);
  // Both lengths are differences of the reserved bounds, so those have to be set before the report
  // runs. The stack is shown at its lower bound: a limit of 0x80007bf8 and a top of 0x80007ff8
  // give 0x400, or 1024 bytes.
  uint32_t heap = vemo_heap_end - vemo_heap_base;
  uint32_t stack = vemo_stack_top - vemo_stack_limit;
  std::fprintf(stream, kLineFormat, "heap", (unsigned long)vemo_heap_base, (unsigned long)heap,
               (long)heap, "Reserved for heap");
  std::fprintf(stream, kLineFormat, "stack", (unsigned long)vemo_stack_limit,
               (unsigned long)stack, (long)stack, "Reserved for stack");
  std::fputs(kSeparator, stream);
}

// The region assignment that puts SECTION_NAME into the user memory
// MEMORY: its region is MEMORY and its section name, up to a '%', begins
// SECTION_NAME.
bool assigned_to_memory(const char *memory, const char *section_name) {
  for (vemo_section_node *a = vemo_region_assignments; a; a = a->next) {
    // In this list the node's two pointers hold plain strings, a region name and a section name,
    // so sec() must not be used on its nodes.
    const char *region = static_cast<const char *>(a->owner);
    const char *name = static_cast<const char *>(a->section);
    if (!region || !name || std::strcmp(region, memory) != 0) continue;
    std::string prefix = cut_at_percent(name);
    // Only the prefix is compared: an assignment for ".ext%2" is cut to ".ext" and matches both
    // ".ext%7" and ".extra". An empty prefix matches every name.
    if (std::strncmp(section_name, prefix.c_str(), prefix.size()) == 0) return true;
  }
  return false;
}

void report_user_memory(FILE *stream) {
  if (!vemo_user_memory_seen) return;
  uint32_t octets = output_file() ? tov_octets_per_byte_of(output_file()) : 1;
  // Keeps the division of the section sizes below from dividing by 0.
  if (octets == 0) octets = 1;
  for (vemo_section_node *m = vemo_user_memory_sections; m; m = m->next) {
    const tov_section *marker = m->sec();
    if (!marker || !marker->name) continue;
    const char *memory = marker->name;
    // sizeof counts the terminating null, hence the minus 1: nine characters are compared and
    // skipped, so "__memory_sram" is reported as "sram". A name without the prefix is used whole.
    if (std::strncmp(memory, kMemoryPrefix, sizeof kMemoryPrefix - 1) == 0)
      memory += sizeof kMemoryPrefix - 1;
    // A marker carries the memory's origin as its run address and its
    // length as its load address.
    uint32_t origin = marker->vma, length = marker->lma;
    std::fprintf(stream, "\nExternal Memory %s  [Origin = 0x%lx, Length = 0x%lx]\n\n", memory,
                 (unsigned long)origin, (unsigned long)length);
    std::fputs(kHeader, stream);
    std::fputs(kRule, stream);
    uint64_t sum = 0;
    for (vemo_section_node *n = vemo_section_list; n; n = n->next) {
      const tov_section *s = n->sec();
      if (!s || !s->name || !(vemo_attributes_from_flags(s) & VEMO_ATTR_MEMORY)) continue;
      if (!assigned_to_memory(memory, s->name)) continue;
      // The length comes from input_size, scaled to bytes of the target, and not from size as in
      // the region tables.
      uint32_t size = s->input_size / octets;
      std::fprintf(stream, "%-24s%#10lx     %#10lx  %10ld \n", cut_at_percent(s->name).c_str(),
                   (unsigned long)s->vma, (unsigned long)size, (long)size);
      sum += size;
    }
    std::fputs(kSeparator, stream);
    std::fprintf(stream, "         Total External Memory used :  %#10lx  %10ld  ",
                 (unsigned long)sum, (long)sum);
    // With nothing used the share is left out altogether, where the other totals print "<1%".
    if (sum != 0 && length != 0) vemo_print_share(sum, length, stream);
    std::fputs(kSeparator, stream);
  }
}

// The bytes used in, and the capacity of, the declared regions of one
// table.
void count_region_table(const report_region *regions, size_t count, bool with_fill,
                        int64_t *used, int64_t *capacity) {
  // Same regions, order and fill rule as report_region_table, but without output. Both results are
  // added to, so the caller has to start them at 0.
  for (size_t i = 0; i < count; ++i) {
    if (!lang_region_is_declared(regions[i].name)) continue;
    lang_region *r = declared_region(regions[i].name);
    if (!r) continue;
    *capacity += r->length;
    for (vemo_section_node *n = vemo_section_list; n; n = n->next) {
      if (!n->sec()) continue;
      if (!with_fill && contains(n->sec()->name, kFillMark)) continue;
      *used += vemo_section_size_in_region(n->sec(), r->origin, r->length);
    }
  }
}

// NAME with the characters that XML gives a meaning to written as
// entities, so that any output name leaves the summary well-formed.
std::string xml_escaped(const char *name) {
  std::string out;
  for (const char *p = name; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // The name goes into an attribute in double quotes, so this character would end it early; an
      // apostrophe may stay as it is.
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Closes a report file; false when any write to it failed (a full disk,
// say).  A regular file that could not be written whole is removed, so
// that the tools reading it never see a cut-off list or summary.
bool close_report_file(FILE *f, const char *path) {
  // Flushing first brings out errors of data still in the buffer, while ferror remembers those of
  // earlier writes.
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  // fclose stands on the left of the && so that the file is closed even after a failed write.
  ok = std::fclose(f) == 0 && ok;
  struct stat st;
  // The check for a regular file keeps a device or pipe given as the path, such as /dev/null, from
  // being unlinked.
  if (!ok && ::stat(path, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path);
  return ok;
}

void print_memory_lines(FILE *f, int64_t capacity, int64_t used) {
  std::fputs("      <units>bytes</units>                 \n", f);
  std::fprintf(f, "      <length>%ld</length>                 \n", (long)capacity);
  std::fprintf(f, "      <used>%ld</used>                     \n", (long)used);
  // The subtraction is signed, so a use above the capacity shows as a negative number and not as a
  // huge one.
  std::fprintf(f, "      <free>%ld</free>                     \n", (long)(capacity - used));
}

}  // namespace

// ---------------------------------------------------------------------
// Descriptions.

void vemo_reset_description_cursor(vemo_description_cursor *cursor,
                                   const vemo_section_description *table, int rows) {
  *cursor = {table, rows, 0, 0};
}

const char *vemo_lookup_section_description(const char *name, vemo_description_cursor *cursor) {
  if (!cursor->table || cursor->rows <= 0 || !name) return "";
  // Sections mostly come in an order near that of the table, so starting at the last hit usually
  // finds the next name within a few steps.
  int row = cursor->current;
  do {
    // Brings a start row outside the table back to the first row before it is used as an index.
    if (row < 0 || row >= cursor->rows) row = 0;
    if (std::strcmp(cursor->table[row].name, name) == 0) {
      cursor->current = cursor->last = row;
      return cursor->table[row].description;
    }
    // Since the test comes after the step, the start row is checked first and the loop then goes
    // once round. After a hit on row 7 of 12, the next search tries 7 to 11 and then 0 to 6. A
    // miss leaves the cursor where it was.
    row = (row + 1) % cursor->rows;
  } while (row != cursor->last);
  return "";
}

// ---------------------------------------------------------------------
// The memory-usage report.

void vemo_print_share(uint64_t used, uint64_t total, FILE *stream) {
  // The caller must rule out a total of 0.
  long double ratio = (long double)used / (long double)total * 100.0L;
  // Only a use of exactly 0 takes this branch; 24 bytes of 0x80000 are about 0.005% and print as
  // "0.0%".
  if (ratio == 0)
    std::fprintf(stream, "<1%% of %#lx", (unsigned long)total);
  else
    std::fprintf(stream, "%.1Lf%% of %#lx", ratio, (unsigned long)total);
}

uint32_t tov_vemo_report_sections(const vemo_section_node *node, uint32_t origin,
                                  uint32_t length, vemo_description_cursor *cursor,
                                  FILE *stream) {
  const tov_section *s = node->sec();
  // Empty sections are dropped here because place_in_region would accept them and give a line of
  // length 0.
  if (!s || !(s->flags & SEC_ALLOC) || s->size == 0) return 0;
  std::string name;
  if (contains(s->name, kFillMark))
    name = (vemo_attributes_from_flags(s) & VEMO_ATTR_ADDRESS) ? "FILLED" : "UNUSED";
  else
    name = std::string(s->name ? s->name : "").substr(0, kMaxReportedName);
  // Cutting at the '%' gives the name its table spelling: ".text%12" becomes ".text" and finds its
  // description. FILLED and UNUSED have no row and get an empty one.
  name = cut_at_percent(name.c_str());
  uint32_t at;
  // Placement is checked before the lookup, so sections of other regions do not move the cursor.
  if (!place_in_region(s, origin, length, &at)) return 0;
  const char *description = vemo_lookup_section_description(name.c_str(), cursor);
  std::fprintf(stream, kLineFormat, name.c_str(), (unsigned long)at, (unsigned long)s->size,
               (long)s->size, description);
  return s->size;
}

void vemo_report_memory_usage(FILE *stream) {
  std::fflush(stream);
  std::fputs("\nHalvorn VEMO Memory-Usage Report", stream);
  // Has to come before the first table, as every region and user-memory table below walks this
  // list.
  rebuild_section_list();

  uint64_t used = 0, capacity = 0;
  report_region_table(kProgramRegions, std::size(kProgramRegions), false,
                      vemo_section_description_table, kProgramRows, &used, &capacity, stream);
  print_memory_total("         Total Program Memory used", used, capacity, stream);

  report_serial_memory(stream);

  // Without this reset the data total would include program memory.
  used = capacity = 0;
  // Fill sections are listed for data memory, unlike in the program tables.
  report_region_table(kDataRegions, std::size(kDataRegions), true,
                      vemo_data_section_description_table, kDataRows, &used, &capacity, stream);
  print_memory_total("            Total Data Memory used", used, capacity, stream);

  report_reservation(stream);
  report_user_memory(stream);
  std::fflush(stream);
}

// ---------------------------------------------------------------------
// The summary and the section list.

uint32_t vemo_section_size_in_region(const tov_section *section, uint32_t origin,
                                     uint32_t length) {
  uint32_t at;
  // The result is the whole size or 0, never a part, because a section that crosses the region's
  // border is not placed in it.
  return place_in_region(section, origin, length, &at) ? section->size : 0;
}

void vemo_write_section_list() {
  FILE *f = hostpath_fopen(vemo_crypto_file, "w");
  if (!f) {
    // Flushing stdout first keeps earlier messages ahead of the error when both streams go to the
    // same place.
    std::fflush(stdout);
    std::fputs("Error: crypto output file cannot be opened.\n", stderr);
    exit_with_cleanup(1);
  }
  // Without a memory-usage report nothing has rebuilt the list since the
  // allocator freed its own: build it here, or the list would be empty.
  if (!holds_a_section(vemo_section_list)) rebuild_section_list();
  for (vemo_section_node *n = vemo_section_list; n; n = n->next) {
    tov_section *s = n->sec();
    if (!s || !s->name) continue;
    // The 7 characters include the '%', so a section named plain ".dinit" is not picked, while
    // "NORV" may stand anywhere in the name.
    if (!contains(s->name, "NORV") && std::strncmp(s->name, ".dinit%", 7) != 0) continue;
    // The output section keeps the name without the allocator's counter.
    if (const char *percent = std::strchr(s->name, '%')) {
      // Lives as long as the section: the output is written after this.
      char *cut = checked_strdup(s->name);
      // The copy is cut at the offset in the old name, which must still be in place, so the rename
      // comes last.
      cut[percent - s->name] = '\0';
      tov_section_rename(s->owner, s, cut);
    }
    // Writes name, run address and size. The address is the plain vma, without the kseg0 mapping
    // used in the report: a section of 0x40 bytes at 0x9d000100 gives ".dinit", 0x9d000100 and
    // 0x40.
    std::fprintf(f, "%s\t%#x\t%#x\n", cut_at_percent(s->name).c_str(), unsigned(s->vma),
                 unsigned(s->size));
  }
  if (!close_report_file(f, vemo_crypto_file)) {
    std::fflush(stdout);
    std::fputs("Error: crypto output file cannot be written.\n", stderr);
    exit_with_cleanup(1);
  }
  // Freed only now because the path was still needed to close and possibly remove the file. It
  // must come from malloc, and has to be set again before another call.
  std::free(vemo_crypto_file);
  vemo_crypto_file = nullptr;
}

void vemo_write_memory_summary(const char *path) {
  FILE *f = hostpath_fopen(path, "w");
  if (!f) {
    std::fflush(stdout);
    std::fprintf(stderr, "Warning: Could not open %s.\n", path);
    // The link goes on without a summary, and the section list is left as it was.
    return;
  }
  rebuild_section_list();
  int64_t program_used = 0, program_capacity = 0, data_used = 0, data_capacity = 0;
  // Only the program and data regions are counted; serial and user-defined memory do not appear in
  // the summary.
  count_region_table(kProgramRegions, std::size(kProgramRegions), false, &program_used,
                     &program_capacity);
  count_region_table(kDataRegions, std::size(kDataRegions), true, &data_used, &data_capacity);

  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?> \n", f);
  std::fputs("<project>                                  \n", f);
  // The escaped string is a temporary that lives until the end of this statement, so its c_str()
  // is valid during the call.
  std::fprintf(f, "  <executable name=\"%s\">                 \n",
               xml_escaped(lk_output_filename ? lk_output_filename : "").c_str());
  std::fputs("    <memory name=\"program\">                 \n", f);
  print_memory_lines(f, program_capacity, program_used);
  std::fputs("    </memory>                              \n", f);
  std::fputs("    <memory name=\"data\">              \n", f);
  print_memory_lines(f, data_capacity, data_used);
  std::fputs("    </memory>                              \n", f);
  std::fputs("  </executable>                            \n", f);
  std::fputs("</project>                                 \n", f);
  // A failed write only warns, in contrast to the --crypto list, where it ends the link.
  if (!close_report_file(f, path)) {
    std::fflush(stdout);
    std::fprintf(stderr, "Warning: Could not write %s.\n", path);
  }
}
