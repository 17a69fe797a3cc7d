// The ELF layer's shared records: ELF32 constants, the in-memory forms of
// the file's records, the size-information table, the backend table that
// tells ELF variants apart, the per-file data `tov_elf_obj_data`, the
// per-section data `tov_elf_section_data` and the ELF symbol record.
//
// Readers (tov/elfcode.cc, tov/elf.cc) fill these from input files; the
// output side (string tables, section headers, segments, file positions,
// writing) fills them for outputs; the MIPS back end and the emulation read
// them.  Only the conversion operations declared here touch raw ELF bytes,
// and they do so through tov_bytes views (tov/bytes.h).
//
// Reserved section indices 0xff00-0xffff of the file are held in memory as
// 0xffffff00-0xffffffff (SHN_ABS 0xfffffff1, SHN_COMMON 0xfffffff2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tov/reloc.h"
#include "tov/section.h"
#include "tov/symbols.h"
#include "tov/targets.h"
#include "tov/tov.h"

struct tov_target;
struct tov_link_info;
struct tov_link_hash_table;
struct tov_link_hash_entry;
struct tov_elf_strtab;
struct tov_elf_link_hash_entry;
struct tov_elf_segment_map;
struct tov_elf_reloc_cookie;
struct tov_elf_internal_note;

// ---------------------------------------------------------------------
// ELF32 constants.

enum : uint32_t {
  ELFCLASS32 = 1,
  ELFDATA2LSB = 1,
  ELFDATA2MSB = 2,
  EV_CURRENT = 1,

  ET_NONE = 0, ET_REL = 1, ET_EXEC = 2, ET_DYN = 3, ET_CORE = 4,
  EM_NONE = 0, EM_MIPS = 8,

  EI_MAG0 = 0, EI_CLASS = 4, EI_DATA = 5, EI_VERSION = 6, EI_OSABI = 7,
  EI_ABIVERSION = 8, EI_NIDENT = 16,
};

// Section types.
enum : uint32_t {
  SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3,
  SHT_RELA = 4, SHT_HASH = 5, SHT_DYNAMIC = 6, SHT_NOTE = 7, SHT_NOBITS = 8,
  SHT_REL = 9, SHT_SHLIB = 10, SHT_DYNSYM = 11, SHT_INIT_ARRAY = 14,
  SHT_FINI_ARRAY = 15, SHT_PREINIT_ARRAY = 16, SHT_GROUP = 17,
  SHT_SYMTAB_SHNDX = 18,
  SHT_LOOS = 0x60000000,
  SHT_GNU_ATTRIBUTES = 0x6ffffff5, SHT_GNU_HASH = 0x6ffffff6,
  SHT_GNU_LIBLIST = 0x6ffffff7, SHT_GNU_verdef = 0x6ffffffd,
  SHT_GNU_verneed = 0x6ffffffe, SHT_GNU_versym = 0x6fffffff,
  SHT_HIOS = 0x6fffffff,
  SHT_LOPROC = 0x70000000, SHT_HIPROC = 0x7fffffff,
  SHT_LOUSER = 0x80000000,
};

// Section flags.
enum : uint32_t {
  SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4, SHF_MERGE = 0x10,
  SHF_STRINGS = 0x20, SHF_INFO_LINK = 0x40, SHF_LINK_ORDER = 0x80,
  SHF_OS_NONCONFORMING = 0x100, SHF_GROUP = 0x200, SHF_TLS = 0x400, SHF_COMPRESSED = 0x800,
  SHF_EXCLUDE = 0x80000000,

  // The vemo family's processor bits: the section attributes
  // (tov/section-attributes.h) that the ELF reader and writer carry.
  SHF_VEMO_MEMORY = 0x00080000,
  SHF_VEMO_DMA = 0x00100000,
  SHF_VEMO_NOLOAD = 0x00200000,
  SHF_VEMO_NEAR = 0x00400000,
  SHF_VEMO_PERSIST = 0x00800000,
  SHF_VEMO_ADDRESS = 0x01000000,
  SHF_VEMO_REVERSE = 0x02000000,
  SHF_VEMO_RAMFUNC = 0x04000000,
  SHF_VEMO_COHERENT = 0x08000000,
  SHF_VEMO_KEEP = 0x10000000,
};

enum : uint32_t { GRP_COMDAT = 0x1 };

// Section indices as held in memory.
enum : uint32_t {
  SHN_UNDEF = 0,
  SHN_LORESERVE = 0xffffff00,
  SHN_ABS = 0xfffffff1,
  SHN_COMMON = 0xfffffff2,
  SHN_XINDEX = 0xffffffff,
  SHN_BAD = 0xfffffeff,
};

// Program header types and flags.
enum : uint32_t {
  PT_NULL = 0, PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3, PT_NOTE = 4,
  PT_SHLIB = 5, PT_PHDR = 6, PT_TLS = 7,
  PT_GNU_EH_FRAME = 0x6474e550, PT_GNU_STACK = 0x6474e551,
  PT_GNU_RELRO = 0x6474e552,
  PF_X = 0x1, PF_W = 0x2, PF_R = 0x4,
};

// Symbol bindings and types.
enum : uint32_t {
  STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2, STB_GNU_UNIQUE = 10,
  STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3,
  STT_FILE = 4, STT_COMMON = 5, STT_TLS = 6, STT_RELC = 8, STT_SRELC = 9,
  STT_GNU_IFUNC = 10,
};

inline uint32_t elf_st_bind(uint8_t info) { return info >> 4; }
inline uint32_t elf_st_type(uint8_t info) { return info & 0xf; }
inline uint8_t elf_st_info(uint32_t bind, uint32_t type) {
  return static_cast<uint8_t>((bind << 4) + (type & 0xf));
}
inline uint32_t elf32_r_sym(uint32_t info) { return info >> 8; }
inline uint32_t elf32_r_type(uint32_t info) { return info & 0xff; }
inline uint32_t elf32_r_info(uint32_t sym, uint32_t type) {
  return (sym << 8) + (type & 0xff);
}

// Note types.
enum : uint32_t { NT_GNU_BUILD_ID = 3 };

// Library symbol flags the ELF reader adds beyond tov/symbols.h.
enum : uint32_t {
  TOVSYM_THREAD_LOCAL = 0x40000,
  TOVSYM_RELC = 0x80000,
  TOVSYM_SRELC = 0x100000,
  TOVSYM_SYNTHETIC = 0x200000,
};

// Section state bit: the section relocates with RELA.
enum : uint32_t { SEC_STATE_USE_RELA = 0x800 };
// Section flag of sections whose words are copied in reverse order.
enum : uint32_t { SEC_ELF_REVERSE_COPY = 0x4000000 };

// Record sizes of ELF32.
enum : uint32_t {
  ELF32_EHDR_SIZE = 52,
  ELF32_PHDR_SIZE = 32,
  ELF32_SHDR_SIZE = 40,
  ELF32_REL_SIZE = 8,
  ELF32_RELA_SIZE = 12,
  ELF32_SYM_SIZE = 16,
  ELF32_DYN_SIZE = 8,
  ELF32_NOTE_HEADER_SIZE = 12,
};

// ---------------------------------------------------------------------
// In-memory records.

struct tov_elf_internal_header {
  uint8_t e_ident[EI_NIDENT];
  tov_vma e_entry;
  uint32_t e_phoff;
  uint32_t e_shoff;
  uint32_t e_version;
  uint32_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

struct tov_elf_internal_section_header {
  uint32_t sh_name;
  uint32_t sh_type;
  uint32_t sh_flags;
  tov_vma sh_addr;
  tov_file_ptr sh_offset;
  uint32_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint32_t sh_addralign;
  uint32_t sh_entsize;
  // Not in the file: the section made from this header, and contents
  // loaded for it (string tables, group member lists, notes).
  tov_section *section;
  uint8_t *contents;
};
static_assert(sizeof(tov_elf_internal_section_header) == 64,
              "tov_elf_internal_section_header grew");

struct tov_elf_internal_program_header {
  uint32_t p_type;
  uint32_t p_flags;
  uint32_t p_offset;
  tov_vma p_vaddr;
  tov_vma p_paddr;
  uint32_t p_filesz;
  uint32_t p_memsz;
  uint32_t p_align;
};

struct tov_elf_internal_symbol {
  tov_vma st_value;
  uint32_t st_size;
  uint32_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint8_t st_target_internal;  // backend use; never written
  uint32_t st_shndx;
};

struct tov_elf_internal_reloc {
  uint32_t r_offset;
  uint32_t r_info;
  int32_t r_addend;
};

struct tov_elf_internal_dynamic {
  uint32_t d_tag;
  uint32_t d_val;
};

// Tags of dynamic entries.
enum : uint32_t {
  TOV_DT_NULL = 0, TOV_DT_NEEDED = 1, TOV_DT_PLTRELSZ = 2, TOV_DT_PLTGOT = 3, TOV_DT_HASH = 4,
  TOV_DT_STRTAB = 5, TOV_DT_SYMTAB = 6, TOV_DT_STRSZ = 10, TOV_DT_SYMENT = 11,
  TOV_DT_INIT = 12, TOV_DT_FINI = 13, TOV_DT_SONAME = 14, TOV_DT_RPATH = 15,
  TOV_DT_SYMBOLIC = 16, TOV_DT_REL = 17, TOV_DT_RELSZ = 18, TOV_DT_RELENT = 19,
  TOV_DT_PLTREL = 20, TOV_DT_DEBUG = 21, TOV_DT_TEXTREL = 22, TOV_DT_JMPREL = 23,
  TOV_DT_BIND_NOW = 24, TOV_DT_RUNPATH = 29, TOV_DT_FLAGS = 30,
  TOV_DT_GNU_HASH = 0x6ffffef5, TOV_DT_VERSYM = 0x6ffffff0, TOV_DT_FLAGS_1 = 0x6ffffffb,
  TOV_DT_VERDEF = 0x6ffffffc, TOV_DT_VERDEFNUM = 0x6ffffffd, TOV_DT_VERNEED = 0x6ffffffe,
  TOV_DT_VERNEEDNUM = 0x6fffffff,
  TOV_DT_RELA = 7, TOV_DT_RELASZ = 8, TOV_DT_INIT_ARRAY = 25, TOV_DT_FINI_ARRAY = 26,
  TOV_DT_INIT_ARRAYSZ = 27, TOV_DT_FINI_ARRAYSZ = 28, TOV_DT_PREINIT_ARRAY = 32,
  TOV_DT_PREINIT_ARRAYSZ = 33, TOV_DT_RELACOUNT = 0x6ffffff9, TOV_DT_RELCOUNT = 0x6ffffffa,
};

struct tov_elf_internal_verdaux {
  uint32_t vda_name;
  uint32_t vda_next;
  const char *vda_nodename;
  tov_elf_internal_verdaux *vda_nextptr;
};

struct tov_elf_internal_verdef {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint32_t vd_hash;
  uint32_t vd_aux;
  uint32_t vd_next;
  tov *vd_tov;
  const char *vd_nodename;
  tov_elf_internal_verdef *vd_nextdef;
  tov_elf_internal_verdaux *vd_auxptr;
  void *vd_exp;  // the linker's version-script data
};

struct tov_elf_internal_vernaux {
  uint32_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uint32_t vna_name;
  uint32_t vna_next;
  const char *vna_nodename;
  tov_elf_internal_vernaux *vna_nextptr;
};

struct tov_elf_internal_verneed {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint32_t vn_file;
  uint32_t vn_aux;
  uint32_t vn_next;
  tov *vn_tov;
  const char *vn_filename;
  tov_elf_internal_vernaux *vn_auxptr;
  tov_elf_internal_verneed *vn_nextref;
};

struct tov_elf_internal_versym {
  uint16_t vs_vers;
};

struct tov_elf_internal_note {
  uint32_t type;
  uint32_t namesz;
  const char *namedata;
  uint32_t descsz;
  const uint8_t *descdata;
  int64_t descpos;
};

// ---------------------------------------------------------------------
// Size information: record sizes and the class-specific operations.

struct tov_elf_symbol;

struct tov_elf_size_info {
  uint8_t sizeof_ehdr, sizeof_phdr, sizeof_shdr, sizeof_rel, sizeof_rela,
      sizeof_sym, sizeof_dyn, sizeof_note, sizeof_hash_entry;
  uint8_t int_rels_per_ext_rel;
  uint8_t arch_size;
  uint8_t log_file_align;
  uint8_t elfclass, ev_current;
  bool (*write_out_phdrs)(tov *file, const tov_elf_internal_program_header *phdrs,
                          uint32_t count);
  bool (*write_shdrs_and_ehdr)(tov *file);
  bool (*checksum_contents)(tov *file, void (*process)(const void *, size_t, void *),
                            void *arg);
  void (*write_relocs)(tov *file, tov_section *section, void *data);
  bool (*swap_symbol_in)(tov *file, const void *external, const void *shndx,
                         tov_elf_internal_symbol *internal);
  void (*swap_symbol_out)(tov *file, const tov_elf_internal_symbol *internal,
                          void *external, void *shndx);
  bool (*slurp_reloc_table)(tov *file, tov_section *section,
                            tov_symbol **symbols, bool dynamic);
  int32_t (*slurp_symbol_table)(tov *file, tov_symbol **symbols, bool dynamic);
  void (*swap_dyn_in)(tov *file, const void *src, tov_elf_internal_dynamic *dst);
  void (*swap_dyn_out)(tov *file, const tov_elf_internal_dynamic *src, void *dst);
  void (*swap_reloc_in)(tov *file, const void *src, tov_elf_internal_reloc *dst);
  void (*swap_reloc_out)(tov *file, const tov_elf_internal_reloc *src, void *dst);
  void (*swap_reloca_in)(tov *file, const void *src, tov_elf_internal_reloc *dst);
  void (*swap_reloca_out)(tov *file, const tov_elf_internal_reloc *src, void *dst);
};

extern const tov_elf_size_info elf32_size_info;

// ---------------------------------------------------------------------
// Special sections: ELF type and flags of sections by name.

struct tov_elf_special_section {
  const char *prefix;
  int32_t prefix_length;
  // > 0: the prefix text holds that many more characters, which the name
  // must end with; 0: the name equals the prefix; -1: prefix, or prefix
  // followed by anything; -2: prefix, or prefix followed by "." and anything.
  int32_t suffix_length;
  uint32_t type;
  uint32_t attr;
};

// ---------------------------------------------------------------------
// The backend table.

struct tov_elf_backend;
typedef void (*tov_elf_error_fn)(const char *fmt, ...);

struct tov_elf_backend {
  uint32_t architecture;  // tov_architecture
  uint32_t private_data_id;
  uint32_t machine_code;
  uint32_t os_abi;
  uint32_t max_page_size;
  uint32_t min_page_size;
  uint32_t common_page_size;
  uint32_t dynamic_section_flags;
  const void *target_data;

  void (*rela_info_to_howto)(tov *file, tov_reloc_entry *entry,
                             const tov_elf_internal_reloc *reloc);
  void (*rel_info_to_howto)(tov *file, tov_reloc_entry *entry,
                            const tov_elf_internal_reloc *reloc);
  bool (*symbol_is_global)(tov *file, tov_symbol *symbol);
  bool (*on_object_recognised)(tov *file);
  // Changes only the symbol it is given (tov_elf_symbol_names_lack skips
  // the read where it can).
  void (*on_symbol_read)(tov *file, tov_symbol *symbol);
  bool (*on_symbol_table_read)(tov *file, tov_elf_symbol *symbols, uint32_t count);
  int (*symbol_type_hook)(tov_elf_internal_symbol *symbol, int type);
  tov_link_hash_entry *(*archive_symbol_lookup)(tov *archive, tov_link_info *info,
                                                const char *name);
  bool (*name_local_section_symbols)(tov *file);
  bool (*on_section_header_write)(tov *file, tov_elf_internal_section_header *hdr);
  bool (*section_from_header)(tov *file, tov_elf_internal_section_header *hdr,
                              const char *name, uint32_t index);
  bool (*convert_section_flags)(uint32_t *flags,
                                const tov_elf_internal_section_header *hdr);
  const tov_elf_special_section *(*lookup_special_section)(tov *file,
                                                           tov_section *section);
  bool (*section_from_segment)(tov *file, tov_elf_internal_program_header *phdr,
                               uint32_t index, const char *type_name);
  bool (*set_section_header)(tov *file, tov_elf_internal_section_header *hdr,
                             tov_section *section);
  bool (*section_index_hook)(tov *file, tov_section *section, uint32_t *index);
  bool (*on_symbol_added)(tov *file, tov_link_info *info,
                          tov_elf_internal_symbol *symbol, const char **name,
                          uint32_t *flags, tov_section **section, tov_vma *value);
  // Nonzero when on_symbol_added leaves a regular object's symbol of one
  // of its own sections (an index below SHN_LORESERVE) alone unless its
  // st_other has one of these bits: the adder skips the call for the
  // others.  Zero: the hook is called for every symbol.
  uint8_t symbol_added_acts_on_other;
  int (*on_symbol_output)(tov_link_info *info, const char *name,
                          tov_elf_internal_symbol *symbol, tov_section *section,
                          tov_elf_link_hash_entry *entry);
  bool (*create_dynamic_sections)(tov *dynobj, tov_link_info *info);
  bool (*skip_section_dynsym)(tov *output, tov_link_info *info, tov_section *section);
  bool (*reloc_formats_compatible)(const tov_target *input, const tov_target *output);
  bool (*scan_relocs)(tov *file, tov_link_info *info, tov_section *section,
                      const tov_elf_internal_reloc *relocs);
  // Optional: `scan_relocs` over a section's single little-endian REL
  // table in place (`count` 8-byte records, symbol indices not yet
  // checked); false sends the section through the decoding and
  // `scan_relocs` as if this had not been asked.
  bool (*scan_rel_table_quick)(tov *file, tov_link_info *info, tov_section *section,
                               const uint8_t *records, uint32_t count, uint32_t symbol_limit);
  bool (*process_directives)(tov *file, tov_link_info *info);
  bool (*drop_unneeded_library)(tov *file, tov_link_info *info);
  bool (*adjust_dynamic_symbol)(tov_link_info *info, tov_elf_link_hash_entry *entry);
  bool (*size_sections_always)(tov *output, tov_link_info *info);
  bool (*size_dynamic_sections)(tov *output, tov_link_info *info);
  void (*choose_index_sections)(tov *output, tov_link_info *info);
  int (*relocate_section)(tov *output, tov_link_info *info, tov *input,
                          tov_section *section, uint8_t *contents,
                          tov_elf_internal_reloc *relocs,
                          tov_elf_internal_symbol *local_syms,
                          tov_section **local_sections);
  bool (*finish_dynamic_symbol)(tov *output, tov_link_info *info,
                                tov_elf_link_hash_entry *entry,
                                tov_elf_internal_symbol *symbol);
  bool (*finish_dynamic_sections)(tov *output, tov_link_info *info);
  void (*before_layout)(tov *file, tov_link_info *info);
  void (*final_write_fixups)(tov *file, bool linker);
  int (*extra_program_headers)(tov *file, tov_link_info *info);
  bool (*adjust_segment_map)(tov *file, tov_link_info *info);
  bool (*adjust_program_headers)(tov *file, tov_link_info *info);
  void (*gc_keep_roots)(tov_link_info *info);
  bool (*gc_keep_dynamic_refs)(tov_elf_link_hash_entry *entry, void *data);
  tov_section *(*gc_reloc_target_section)(tov_section *section, tov_link_info *info,
                                          tov_elf_internal_reloc *reloc,
                                          tov_elf_link_hash_entry *entry,
                                          tov_elf_internal_symbol *symbol);
  bool (*gc_keep_extra_sections)(tov_link_info *info, void *mark_hook);
  bool (*gc_after_sweep)(tov *file, tov_link_info *info, tov_section *section,
                         const tov_elf_internal_reloc *relocs);
  void (*finish_file_header)(tov *file, tov_link_info *info);
  const char *(*print_symbol_text)(tov *file, FILE *stream, tov_symbol *symbol);
  bool (*output_local_arch_symbols)(tov *output, tov_link_info *info, void *data,
                                    void *output_fn);
  bool (*output_arch_symbols)(tov *output, tov_link_info *info, void *data,
                              void *output_fn);
  void (*merge_indirect_symbol)(tov_link_info *info, tov_elf_link_hash_entry *direct,
                                tov_elf_link_hash_entry *indirect);
  void (*hide_symbol)(tov_link_info *info, tov_elf_link_hash_entry *entry,
                      bool force_local);
  bool (*fix_symbol)(tov_link_info *info, tov_elf_link_hash_entry *entry);
  // Asked only about a symbol with st_other bits above the visibility.
  void (*merge_symbol_other)(tov_elf_link_hash_entry *entry,
                             const tov_elf_internal_symbol *symbol, bool definition,
                             bool dynamic);
  const char *(*dynamic_tag_name)(uint32_t tag);
  bool (*ignore_undefined_symbol)(tov_elf_link_hash_entry *entry);
  bool (*output_relocs)(tov *output, tov_section *input_section,
                        tov_elf_internal_section_header *reloc_header,
                        tov_elf_internal_reloc *relocs);
  uint32_t (*count_output_relocs)(tov_link_info *info, tov_section *section);
  bool (*read_prstatus_note)(tov *file, tov_elf_internal_note *note);
  bool (*read_psinfo_note)(tov *file, tov_elf_internal_note *note);
  char *(*write_core_note)(tov *file, char *buffer, int *size, int type, ...);
  uint32_t (*section_flag_from_name)(const char *name);
  int (*reloc_class)(const tov_elf_internal_reloc *reloc);
  bool (*discard_info)(tov *input, tov_elf_reloc_cookie *cookie, tov_link_info *info);
  bool (*keep_relocs_to_discarded)(tov_section *section);
  uint32_t (*discarded_reloc_action)(tov_section *section);
  uint32_t (*eh_frame_address_size)(tov *file, tov_section *section);
  bool (*eh_frame_fde_may_be_relative)(tov *file, tov_link_info *info,
                                       tov_section *section);
  bool (*eh_frame_lsda_may_be_relative)(tov *file, tov_link_info *info,
                                        tov_section *section);
  uint8_t (*encode_eh_address)(tov *file, tov_link_info *info, tov_section *osec,
                               tov_vma offset, tov_section *loc_sec,
                               tov_vma loc_offset, tov_vma *encoded);
  bool (*write_section)(tov *output, tov_link_info *info, tov_section *section,
                        uint8_t *contents);
  int (*mips_irix_mode)(tov *file);
  const tov_reloc_howto *(*mips_reloc_howto)(uint32_t type, bool rela);
  const void *ecoff_debug_format;
  tov *(*image_from_memory)(tov *templ, tov_vma ehdr_vma, tov_vma *loadbase,
                            int (*read_memory)(tov_vma, uint8_t *, uint32_t));
  tov_vma (*plt_symbol_value)(uint32_t index, const tov_section *plt,
                              const tov_reloc_entry *reloc);
  bool (*is_common_definition)(tov_elf_internal_symbol *symbol);
  uint32_t (*common_symbol_index)(tov_section *section);
  tov_section *(*common_symbol_section)(tov_section *section);
  bool (*merge_symbol_hook)(tov_elf_link_hash_entry *entry,
                            const tov_elf_internal_symbol *symbol,
                            tov_section **section, bool definition, bool dynamic,
                            tov *file, const tov_section *old_section);
  bool (*symbol_gets_hash_entry)(tov_elf_link_hash_entry *entry);
  bool (*type_is_function)(uint32_t type);
  tov_size_type (*function_symbol_size)(const tov_symbol *symbol,
                                        const tov_section *section,
                                        tov_vma *address);
  tov_elf_error_fn link_order_error_report;
  const char *plt_reloc_section_name;
  uint32_t machine_code_alt1;
  uint32_t machine_code_alt2;
  const tov_elf_size_info *size_info;
  const tov_elf_special_section *special_section_table;
  uint32_t got_reserved_bytes;
  uint32_t (*got_entry_size)(tov *file, tov_link_info *info,
                             tov_elf_link_hash_entry *entry, tov *input,
                             uint32_t symbol_index);
  const char *attr_vendor_name;
  const char *attr_section_name;
  int (*attr_arg_type)(int tag);
  uint32_t attr_section_type;
  int (*attr_order)(int position);
  bool (*attr_unknown_tag)(tov *file, int tag);
  uint32_t (*compact_eh_table_encoding)(tov_link_info *info);
  uint32_t tls_segment_alignment;

  // Flag word.
  unsigned collect_constructors : 1;
  unsigned allow_symbol_type_change : 1;
  unsigned may_use_rel : 1;
  unsigned may_use_rela : 1;
  unsigned default_use_rela : 1;
  unsigned rela_for_plt_and_copy : 1;
  unsigned unused_bit6 : 1;
  unsigned addresses_sign_extend : 1;
  unsigned wants_got_plt : 1;
  unsigned plt_read_only : 1;
  unsigned defines_plt_symbol : 1;
  unsigned plt_not_loaded : 1;
  unsigned plt_alignment_log2 : 4;
  unsigned supports_gc_sections : 1;
  unsigned supports_refcount : 1;
  unsigned defines_got_symbol : 1;
  unsigned has_dynamic_bss : 1;
  unsigned zero_segment_physical_address : 1;
  unsigned default_executable_stack : 1;
};

// The backend table of a descriptor's target vector (null for non-ELF).
// Inline: every relocation and most section look-ups ask for it.
inline bool tov_is_elf_target(const tov_target *target) {
  return target != nullptr && target->flavour == tov_target_elf_flavour &&
         target->backend_data != nullptr;
}
inline const tov_elf_backend *tov_elf_backend_of_target(const tov_target *target) {
  if (!tov_is_elf_target(target)) return nullptr;
  return static_cast<const tov_elf_backend *>(target->backend_data);
}
inline const tov_elf_backend *tov_elf_backend_of(const tov *file) {
  return file == nullptr ? nullptr : tov_elf_backend_of_target(file->target);
}
inline bool tov_is_elf(const tov *file);

extern const tov_elf_backend elf32_generic_backend;

// ---------------------------------------------------------------------
// ELF data of one section.

struct tov_elf_reloc_data {
  tov_elf_internal_section_header *hdr;
  uint32_t count;
  uint32_t output_index;
  tov_elf_link_hash_entry **hashes;
};

struct tov_elf_section_data {
  tov_elf_internal_section_header this_hdr;
  tov_elf_reloc_data rel;
  tov_elf_reloc_data rela;
  uint32_t this_idx;
  uint32_t dynindx;
  tov_section *linked_to;
  tov_elf_internal_reloc *relocs;  // cached by the linker
  union {
    const char *name;           // member: the group's signature
    tov_elf_symbol *id;         // SHT_GROUP section: its signature symbol
  } group;
  tov_section *sec_group;
  tov_section *next_in_group;
  void *fde_list;
  tov_section *eh_frame_entry;
  void *sec_info;
};
// One exists per section and per symbol of every input: growth is a decision.
static_assert(sizeof(tov_elf_section_data) == 184, "tov_elf_section_data grew");

inline tov_elf_section_data *tov_elf_section_data_of(const tov_section *s) {
  return static_cast<tov_elf_section_data *>(s->format_data);
}

// ---------------------------------------------------------------------
// ELF symbol record.

struct tov_elf_symbol {
  tov_symbol symbol;  // first: a tov_symbol* is a tov_elf_symbol*
  tov_elf_internal_symbol internal_elf_sym;
  uint32_t target_word;
  uint16_t version;
};
static_assert(sizeof(tov_elf_symbol) == 72, "tov_elf_symbol grew");

// ---------------------------------------------------------------------
// Object attributes (used later by the attribute module).

struct tov_elf_obj_attribute {
  int type;
  uint32_t i;
  char *s;
};
struct tov_elf_obj_attribute_list;
enum { TOV_OBJ_ATTR_VENDORS = 2, TOV_OBJ_ATTR_KNOWN = 71 };

struct tov_elf_stapsdt_note {
  tov_elf_stapsdt_note *next;
  uint32_t size;
  uint8_t data[1];
};

// ---------------------------------------------------------------------
// ELF data of one file.

// A section's contents as read while its input was open, with the state
// they were read in: a copy serves only while that state holds.
struct tov_elf_kept_contents {
  tov_section *section;
  const uint8_t *bytes;
  tov_size_type size;
  uint32_t flags;
};

struct tov_elf_obj_data {
  tov_elf_internal_header header;
  tov_elf_internal_section_header **sections;  // by ELF index
  tov_elf_internal_program_header *phdr;
  tov_elf_segment_map *segment_map;
  tov_elf_strtab *shstrtab;
  uint32_t local_symbol_count, global_symbol_count;
  uint32_t section_count;
  uint32_t num_section_syms;
  tov_symbol **section_syms;
  tov_elf_internal_section_header symtab_hdr;
  tov_elf_internal_section_header shstrtab_hdr;
  tov_elf_internal_section_header strtab_hdr;
  tov_elf_internal_section_header dynsymtab_hdr;
  tov_elf_internal_section_header dynstrtab_hdr;
  tov_elf_internal_section_header dynversym_hdr;
  tov_elf_internal_section_header dynverref_hdr;
  tov_elf_internal_section_header dynverdef_hdr;
  tov_elf_internal_section_header symtab_shndx_hdr;
  uint32_t symtab_section, shstrtab_section, strtab_section, dynsymtab_section,
      symtab_shndx_section, dynversym_section, dynverdef_section,
      dynverref_section;
  tov_file_ptr next_file_pos;
  tov_vma gp;
  uint32_t gp_size;
  int core_signal, core_pid, core_lwpid;
  char *core_program, *core_command;
  tov_elf_link_hash_entry **sym_hashes;
  void *local_got;
  const char *dt_name;
  const char *dt_audit;
  int64_t program_header_size;
  void *line_info, *mips_line_info, *dwarf1_info, *dwarf2_info;
  void *local_stubs, *local_call_stubs;
  tov_section *eh_frame_hdr;
  tov_elf_internal_section_header **group_sect_ptr;
  int32_t num_group;  // 0 not scanned, -1 none
  uint32_t cverdefs, cverrefs;
  uint32_t stack_flags;
  tov_elf_internal_verdef *verdef;
  tov_elf_internal_verneed *verref;
  void *elf_data_symbol, *elf_text_symbol;
  tov_section *elf_data_section, *elf_text_section;
  tov_section *eh_frame_section;
  uint32_t dyn_lib_class;
  bool linker;
  bool bad_symtab;
  bool flags_init;
  void *symbuf;
  // The small mergeable sections' contents, read while the input was
  // loaded so that the merge need not open it again (tov/elf-discard.cc).
  tov_elf_kept_contents *kept_merge_contents;
  uint32_t kept_merge_count;
  // The count and the last of the input's sections when the kept records
  // were made, if they name every mergeable section (0 and null if not).
  uint32_t merge_known_count;
  const tov_section *merge_known_last;
  // The records of the known tags, [vendor][tag], made on the first write
  // (tov/elf-attrs.h): most inputs carry no attributes, and the table is
  // 2,272 bytes of every descriptor.  Null reads as all zero.
  tov_elf_obj_attribute (*known_obj_attributes)[TOV_OBJ_ATTR_KNOWN];
  tov_elf_obj_attribute_list *other_obj_attributes[TOV_OBJ_ATTR_VENDORS];
  bool (*after_write_object_contents)(tov *file);
  void *after_write_object_contents_info;
  uint32_t build_id_size;
  uint8_t *build_id;
  tov_elf_stapsdt_note *stapsdt;
  bool has_gnu_symbols;
  uint32_t private_data_id;
  // Size of the file (of the archive member) when read; 0 for outputs.
  uint64_t file_size;
  // After the group scan: per ELF index, the group (index into the group
  // headers) that lists it, or -1.
  int32_t *group_of_index;
  // From the section headers: the first SHT_SYMTAB and SHT_DYNSYM headers
  // (0: none), how many headers have either type, and how many have type
  // SHT_SYMTAB_SHNDX.
  uint32_t first_symtab_index, first_dynsym_index, symbol_table_count, shndx_table_count;
  // Names of sections that `__ext_attr_` symbols with an odd value strip of
  // DATA, sorted (strcmp), for the sections made after the scan.
  const char **ext_attr_names;
  uint32_t ext_attr_count;
  // The scan found that no symbol name holds `__ext_attr_`, and the read
  // would succeed and report nothing (tov_elf_symbol_names_lack).
  bool ext_attr_names_lacking;
};

inline tov_elf_obj_data *tov_elf_data(const tov *file) {
  return static_cast<tov_elf_obj_data *>(file->private_data);
}

// ---------------------------------------------------------------------
// Byte-order conversion (tov/elfcode.cc).  Each converts exactly one
// record; the external side is a buffer of the record's size.

void tov_elf32_swap_header_in(tov *file, const void *src, tov_elf_internal_header *dst);
void tov_elf32_swap_header_out(tov *file, const tov_elf_internal_header *src, void *dst);
void tov_elf32_swap_section_header_in(tov *file, const void *src,
                                      tov_elf_internal_section_header *dst);
void tov_elf32_swap_section_header_out(tov *file,
                                       const tov_elf_internal_section_header *src,
                                       void *dst);
void tov_elf32_swap_program_header_in(tov *file, const void *src,
                                      tov_elf_internal_program_header *dst);
void tov_elf32_swap_program_header_out(tov *file,
                                       const tov_elf_internal_program_header *src,
                                       void *dst);
bool tov_elf32_swap_symbol_in(tov *file, const void *external, const void *shndx,
                              tov_elf_internal_symbol *internal);
void tov_elf32_swap_symbol_out(tov *file, const tov_elf_internal_symbol *internal,
                               void *external, void *shndx);
void tov_elf32_swap_rel_in(tov *file, const void *src, tov_elf_internal_reloc *dst);
void tov_elf32_swap_rela_in(tov *file, const void *src, tov_elf_internal_reloc *dst);
void tov_elf32_swap_rel_out(tov *file, const tov_elf_internal_reloc *src, void *dst);
void tov_elf32_swap_rela_out(tov *file, const tov_elf_internal_reloc *src, void *dst);
void tov_elf32_swap_dynamic_in(tov *file, const void *src, tov_elf_internal_dynamic *dst);
void tov_elf32_swap_dynamic_out(tov *file, const tov_elf_internal_dynamic *src, void *dst);
void tov_elf_swap_verdef_in(tov *file, const void *src, tov_elf_internal_verdef *dst);
void tov_elf_swap_verdef_out(tov *file, const tov_elf_internal_verdef *src, void *dst);
void tov_elf_swap_verdaux_in(tov *file, const void *src, tov_elf_internal_verdaux *dst);
void tov_elf_swap_verdaux_out(tov *file, const tov_elf_internal_verdaux *src, void *dst);
void tov_elf_swap_verneed_in(tov *file, const void *src, tov_elf_internal_verneed *dst);
void tov_elf_swap_verneed_out(tov *file, const tov_elf_internal_verneed *src, void *dst);
void tov_elf_swap_vernaux_in(tov *file, const void *src, tov_elf_internal_vernaux *dst);
void tov_elf_swap_vernaux_out(tov *file, const tov_elf_internal_vernaux *src, void *dst);
void tov_elf_swap_versym_in(tov *file, const void *src, tov_elf_internal_versym *dst);
void tov_elf_swap_versym_out(tov *file, const tov_elf_internal_versym *src, void *dst);

// The writer's entries of the size table and the ELF vectors
// (tov/elf-write*.cc).
bool tov_elf32_write_program_headers(tov *file,
                                     const tov_elf_internal_program_header *phdrs,
                                     uint32_t count);
bool tov_elf32_write_headers(tov *file);
bool tov_elf32_digest_contents(tov *file, void (*process)(const void *, size_t, void *),
                               void *arg);
void tov_elf32_write_relocs(tov *file, tov_section *section, void *data);
bool _tov_elf_write_object_file(tov *file);
int _tov_elf_header_bytes(tov *file, tov_link_info *info);
bool _tov_elf_write_section_bytes(tov *file, tov_section *section, const void *data,
                                  tov_file_ptr offset, tov_size_type count);

// ---------------------------------------------------------------------
// Recognition and per-file data.

const tov_target *tov_elf32_recognise_object(tov *file);
const tov_target *tov_elf32_recognise_core(tov *file);
bool tov_elf_make_object_data(tov *file);
bool tov_elf_make_core_data(tov *file);
bool tov_elf_allocate_object_data(tov *file, size_t size, uint32_t id);
const char *tov_elf_section_string_at(tov *file, uint32_t strindex, uint32_t offset);
const char *tov_elf_string_from_section(tov *file, uint32_t strindex, uint32_t offset);
bool _tov_elf_setup_sections(tov *file);
// Recognition reads the section headers into `scratch` (n entries, freed
// by the caller); this gives every header the file still reaches a home
// that lasts as long as the descriptor and points the file's references
// there.  False (no memory) leaves the file as it was.
bool _tov_elf_keep_section_headers(tov *file, tov_elf_internal_section_header *scratch,
                                   uint32_t n);
bool _tov_elf_close_and_release(tov *file);

// ---------------------------------------------------------------------
// Sections (tov/elf.cc).

bool tov_elf_section_from_header(tov *file, uint32_t index);
bool _tov_elf_make_section_from_header(tov *file, tov_elf_internal_section_header *hdr,
                                       const char *name, uint32_t index);
bool _tov_elf_generic_section_from_header(tov *file,
                                          tov_elf_internal_section_header *hdr,
                                          const char *name, uint32_t index);
const tov_elf_special_section *_tov_elf_lookup_special_section(tov *file,
                                                               tov_section *section);
// The match of one table (shared by the generic lists and backend tables).
const tov_elf_special_section *_tov_elf_match_special_section(
    const char *name, const tov_elf_special_section *table, bool use_rela);
bool _tov_elf_init_new_section(tov *file, tov_section *section);
tov_section *tov_elf_section_by_index(tov *file, uint32_t index);
bool _tov_elf_section_in_group(tov *file, const tov_section *section);
// The group signature of a section, or null.
const char *tov_elf_group_name(const tov_section *section);
bool tov_elf_read_symbols_for_attributes(tov *file);
// True when reading the file's symbol table (its target's
// read_symbol_table) would succeed, report nothing, and give no symbol
// whose name contains `part`; the symbol count is then set as the read
// sets it.  One pass over the raw entries and the string tables the names
// come from: a reader that only looks for such names skips the read and
// its records.  False whenever the read may differ (another reader, an
// extended-index table, a plugin file, a hook on the whole table, a bad
// offset), and the caller reads.
bool tov_elf_symbol_names_lack(tov *file, const char *part);
// The same for `__ext_attr_`, taken from the recognition's scan where it
// found them lacking (no second pass over the entries, which may need the
// file reopened).
bool tov_elf_ext_attr_names_lack(tov *file);
// The vemo attributes carried by processor bits of sh_flags.
void tov_elf_attributes_from_section_flags(tov_section *section, uint32_t sh_flags);
uint32_t tov_elf_section_flags_from_attributes(const tov_section *section);

// ---------------------------------------------------------------------
// Symbols (tov/elfcode.cc, tov/elf.cc).

tov_elf_internal_symbol *tov_elf_get_elf_syms(tov *file,
                                              tov_elf_internal_section_header *symtab_hdr,
                                              uint32_t count, uint32_t first,
                                              tov_elf_internal_symbol *internal,
                                              void *external, void *shndx);
const char *tov_elf_symbol_name_of(tov *file,
                                   tov_elf_internal_section_header *symtab_hdr,
                                   const tov_elf_internal_symbol *symbol,
                                   tov_section *section);
int32_t tov_elf32_read_symbol_table(tov *file, tov_symbol **symbols, bool dynamic);
int64_t _tov_elf_symbol_table_bound(tov *file);
int64_t _tov_elf_dynamic_symbol_table_bound(tov *file);
int32_t _tov_elf_collect_symbols(tov *file, tov_symbol **symbols);
int32_t _tov_elf_collect_dynamic_symbols(tov *file, tov_symbol **symbols);
tov_symbol *_tov_elf_new_symbol(tov *file);
void _tov_elf_symbol_info(tov *file, tov_symbol *symbol, tov_symbol_info *info);
bool _tov_elf_read_version_tables(tov *file, bool default_imported_symver);
bool _tov_elf_type_is_function(uint32_t type);
tov_size_type _tov_elf_symbol_function_size(const tov_symbol *symbol,
                                            const tov_section *section,
                                            tov_vma *address);
bool _tov_elf_is_local_label_name(tov *file, const char *name);
// The function symbol around `offset` of `section`, from the symbols alone.
bool _tov_elf_find_function(tov *file, tov_section *section, tov_symbol **symbols,
                            tov_vma offset, const char **file_name, const char **function);
bool _tov_elf_locate_line(tov *file, tov_section *section, tov_symbol **symbols,
                          tov_vma offset, const char **file_name, const char **function,
                          uint32_t *line);
bool _tov_elf_locate_line_discriminator(tov *file, tov_section *section,
                                        tov_symbol **symbols, tov_vma offset,
                                        const char **file_name, const char **function,
                                        uint32_t *line, uint32_t *discriminator);
// The declaration place of a symbol, and the next caller of the inline
// chain the last lookup left (DWARF 2).
bool _tov_elf_locate_symbol_line(tov *file, tov_symbol **symbols, tov_symbol *symbol,
                                 const char **file_name, uint32_t *line);
bool _tov_elf_locate_inline_caller(tov *file, const char **file_name, const char **function,
                                   uint32_t *line);
void _tov_elf_release_line_caches(tov *file);

// ---------------------------------------------------------------------
// Relocations (tov/elfcode.cc).

bool tov_elf32_read_relocs(tov *file, tov_section *section, tov_symbol **symbols,
                           bool dynamic);
int64_t _tov_elf_reloc_bound(tov *file, tov_section *section);
int32_t _tov_elf_collect_section_relocs(tov *file, tov_section *section,
                                        tov_reloc_entry **relocs,
                                        tov_symbol **symbols);
int64_t _tov_elf_dynamic_reloc_bound(tov *file);
int32_t _tov_elf_collect_dynamic_relocs(tov *file, tov_reloc_entry **relocs,
                                        tov_symbol **symbols);
int _tov_elf_plain_reloc_class(const tov_elf_internal_reloc *reloc);

// Shared relocation operations (tov/elf-reloc.cc).
tov_reloc_status tov_elf_generic_reloc_hook(tov *file, tov_reloc_entry *entry,
                                            tov_symbol *symbol, void *data,
                                            tov_section *input_section, tov *output,
                                            char **message);
tov_reloc_status _tov_elf_vtable_reloc_noop(tov *file, tov_reloc_entry *entry,
                                            tov_symbol *symbol, void *data,
                                            tov_section *input_section, tov *output,
                                            char **message);
bool _tov_elf_validate_reloc(tov *output, tov_reloc_entry *entry);
// Output offset of `offset`, -1 (data removed) or -2 (no run-time
// relocation needed there).
int64_t _tov_elf_map_section_offset(tov *output, tov_link_info *info, tov_section *section,
                                    int64_t offset);

// ---------------------------------------------------------------------
// Notes (tov/elf.cc).

bool tov_elf_parse_notes(tov *file, const uint8_t *buffer, uint32_t size,
                         int64_t offset);

// ---------------------------------------------------------------------
// Generic targets (tov/elf32-gen.cc).

extern const tov_reloc_howto elf32_generic_howto;
void _tov_elf32_generic_info_to_howto(tov *file, tov_reloc_entry *entry,
                                      const tov_elf_internal_reloc *reloc);
void _tov_elf32_generic_info_to_howto_rel(tov *file, tov_reloc_entry *entry,
                                          const tov_elf_internal_reloc *reloc);
bool _tov_elf32_generic_add_symbols(tov *file, tov_link_info *info);
bool _tov_elf_choose_arch_mach(tov *file, uint32_t arch, uint32_t mach);

inline bool tov_is_elf(const tov *file) {
  return file != nullptr && tov_elf_backend_of(file) != nullptr;
}
