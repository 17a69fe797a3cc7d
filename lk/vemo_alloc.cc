// The best-fit allocator of the vemo emulation (see vemo_alloc.h).
// Interface in place; the passes are filled in next.
#include "lk/vemo_alloc.h"

#include <cstdlib>
#include <cstring>
#include <string>

vemo_section_node *vemo_section_list = nullptr;
vemo_section_node *vemo_unassigned_sections = nullptr;
vemo_section_node *vemo_user_memory_sections = nullptr;
int vemo_user_memory_seen = 0;
vemo_section_node *vemo_allocation_list = nullptr;
vemo_section_node *vemo_region_assignments = nullptr;
vemo_free_block *vemo_free_blocks = nullptr;
vemo_free_block *vemo_data_free_blocks = nullptr;
vemo_free_block *vemo_program_free_blocks = nullptr;
uint32_t vemo_locate_options = 0;
uint32_t vemo_exclude_address = 0;
uint32_t vemo_ramfunc_begin = 0;
int vemo_ramfunc_group_done = 0;

void vemo_new_section_list(vemo_section_node **list) {
  *list = static_cast<vemo_section_node *>(std::calloc(1, sizeof(vemo_section_node)));
}
void vemo_append_section(vemo_section_node *, void *, void *) {}
void vemo_build_section_list(tov *, tov_section *, void *) {}
void vemo_build_section_list_vma(tov *, tov_section *, void *) {}
void vemo_rebuild_section_list(tov *) {}
void vemo_insert_section_by_size(vemo_section_node *, vemo_section_node *) {}
void vemo_remove_section(vemo_section_node *, vemo_section_node *) {}
void vemo_free_section_list(vemo_section_node **list) {
  for (vemo_section_node *n = *list; n;) {
    vemo_section_node *next = n->next;
    std::free(n);
    n = next;
  }
  *list = nullptr;
}
void vemo_dump_section_list(vemo_section_node *, const char *) {}
void vemo_build_allocation_list(vemo_attribute_mask) {}
int vemo_collect_unmapped_section(stmt_input_file *, tov_section *) { return 0; }
stmt_output_section *ylkelf32vemo_place_unmapped_section(stmt_input_file *, tov_section *,
                                                         const char *, int) {
  return nullptr;
}
void vemo_insert_free_block(vemo_free_block *, uint32_t, uint32_t) {}
void vemo_split_free_block(vemo_free_block *, vemo_free_block *, uint32_t) {}
void vemo_remove_free_block(vemo_free_block *) {}
void vemo_free_free_blocks(vemo_free_block **list) { *list = nullptr; }
void vemo_build_free_blocks(lang_region *) {}
char *vemo_make_output_name(const char *name) { return strdup(name); }
char *vemo_make_empty_output_name(const char *name) { return strdup(name); }
void vemo_place_section(uint32_t, vemo_section_node *) {}
void vemo_place_ramfunc_group(uint32_t, vemo_section_node *) {}
void vemo_set_output_address(tov_section *, tov_section *, lk_expr **) {}
lang_region *vemo_get_region(const char *) { return nullptr; }
int vemo_locate_sections(vemo_attribute_mask, vemo_attribute_mask, lang_region *) { return 0; }
vemo_free_block *vemo_best_fit(vemo_section_node *, uint32_t) { return nullptr; }
void vemo_report_allocation_failure(tov_section *) {}
int vemo_compare_memory_sections(const void *, const void *) { return 0; }
void ylkelf32vemo_sections_placed(void) {}
void vemo_alloc_reset(void) {}
