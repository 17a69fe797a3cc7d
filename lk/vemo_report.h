// The vemo emulation's reports on the finished layout: the memory-usage
// report (in the map file, and on the console with --report-mem), the XML
// memory summary (--memorysummary FILE) and the tab-separated list of the
// sections a later tool processes (--crypto FILE).
//
// The layout finish (lk/vemo_finish.h) calls them once the heap and the
// stack are reserved.  Each walks vemo_section_list, the output sections in
// increasing load-address order, and counts a section in a memory region
// when its run address, or its load image, lies wholly inside the region.
// A few lines of the report:
//
//   kseg0 Program-Memory Usage
//   section                    address  length [bytes]      (dec)  Description
//   -------                 ----------  -------------------------  -----------
//   .text                   0x9d000000           0x10          16  App's exec code
//   .data                   0x9d000010            0x8           8  Data-init template
//         Total kseg0_program_mem used  :        0x18          24  0.0% of 0x80000
//
// and of the summary:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <project>
//     <executable name="a.out">
//       <memory name="program">
//         <units>bytes</units>
//         <length>524288</length>
#pragma once

#include <cstdint>
#include <cstdio>

struct tov_section;
struct vemo_section_node;

// One row of a section description table.
struct vemo_section_description {
  const char *name;
  const char *description;
};

// The program and serial memory table (81 rows) and the data memory table
// (12 rows); each begins with an empty row.
extern const vemo_section_description vemo_section_description_table[81];
extern const vemo_section_description vemo_data_section_description_table[12];

// A search position in one description table.  A search starts at the
// current row and steps on cyclically until it comes round to the row
// where the previous search ended; a hit becomes both rows.
struct vemo_description_cursor {
  const vemo_section_description *table;
  int rows;
  int current;
  int last;
};
void vemo_reset_description_cursor(vemo_description_cursor *cursor,
                                   const vemo_section_description *table, int rows);
// The description of NAME, or "" when the table has none.
const char *vemo_lookup_section_description(const char *name, vemo_description_cursor *cursor);

// The whole memory-usage report, written to STREAM.
void vemo_report_memory_usage(FILE *stream);
// One section line of a region table: the section's length when a line was
// printed, else 0.
uint32_t tov_vemo_report_sections(const vemo_section_node *node, uint32_t origin,
                                  uint32_t length, vemo_description_cursor *cursor,
                                  FILE *stream);
// "<1% of 0x80000" for nothing used, else "12.5% of 0x80000"; no newline.
void vemo_print_share(uint64_t used, uint64_t total, FILE *stream);

// The bytes SECTION occupies in the region (origin, length), or 0.
uint32_t vemo_section_size_in_region(const tov_section *section, uint32_t origin,
                                     uint32_t length);

// The --crypto list: the template and the sections whose names hold "NORV",
// to vemo_crypto_file.  A file that cannot be opened ends the link.
void vemo_write_section_list();
// The XML summary of program and data memory, to PATH.  A file that cannot
// be opened gives a warning only.
void vemo_write_memory_summary(const char *path);
