# Example device information files for a few invented parts of the vemo
# family, made from the readable descriptions in examples/devices/ by the
# generator tools/mkdevinfo:
#   build/device_files/<PART>.info   one file per part
#   build/norv_device.info           the general file, every part a record
# Beside them, each part's per-device linker script, which the built-in
# scripts INCLUDE (found along -L, as a toolchain passes the device's
# directory):
#   build/device_files/<PART>/procdefs.lk
# build/bin/lk finds both relative to its own directory (bin/../).
set(LK_EXAMPLE_DEVICES VEMO200A VEMO210K VEMO220S VEMO230F)
set(LK_DEVICE_DIR ${CMAKE_BINARY_DIR}/device_files)

set(device_outputs)
set(device_descriptions)
foreach(part ${LK_EXAMPLE_DEVICES})
  set(desc ${CMAKE_SOURCE_DIR}/examples/devices/${part}.dev)
  set(info ${LK_DEVICE_DIR}/${part}.info)
  add_custom_command(OUTPUT ${info}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LK_DEVICE_DIR}
    COMMAND mkdevinfo -o ${info} ${desc}
    DEPENDS mkdevinfo ${desc}
    COMMENT "Writing device file ${part}.info"
    VERBATIM)
  set(procdefs_src ${CMAKE_SOURCE_DIR}/examples/devices/${part}/procdefs.lk)
  set(procdefs ${LK_DEVICE_DIR}/${part}/procdefs.lk)
  add_custom_command(OUTPUT ${procdefs}
    COMMAND ${CMAKE_COMMAND} -E copy ${procdefs_src} ${procdefs}
    DEPENDS ${procdefs_src}
    COMMENT "Copying ${part}/procdefs.lk"
    VERBATIM)
  list(APPEND device_outputs ${info} ${procdefs})
  list(APPEND device_descriptions ${desc})
endforeach()

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/norv_device.info
  COMMAND mkdevinfo -o ${CMAKE_BINARY_DIR}/norv_device.info ${device_descriptions}
  DEPENDS mkdevinfo ${device_descriptions}
  COMMENT "Writing device file norv_device.info"
  VERBATIM)
list(APPEND device_outputs ${CMAKE_BINARY_DIR}/norv_device.info)

# The installed layout's script directory, found from the program as
# bin/../vemo/lib (it is marked by its lkscripts subdirectory).  It holds
# the default per-device script, the plain part's, so the built-in scripts
# work without -L; a device directory given with -L is searched first.
set(LK_SCRIPT_DIR ${CMAKE_BINARY_DIR}/vemo/lib)
set(LK_DEFAULT_DEVICE VEMO200A)
add_custom_command(OUTPUT ${LK_SCRIPT_DIR}/procdefs.lk
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LK_SCRIPT_DIR}/lkscripts
  COMMAND ${CMAKE_COMMAND} -E copy
          ${CMAKE_SOURCE_DIR}/examples/devices/${LK_DEFAULT_DEVICE}/procdefs.lk
          ${LK_SCRIPT_DIR}/procdefs.lk
  DEPENDS ${CMAKE_SOURCE_DIR}/examples/devices/${LK_DEFAULT_DEVICE}/procdefs.lk
  COMMENT "Writing the default procdefs.lk to the script directory"
  VERBATIM)
list(APPEND device_outputs ${LK_SCRIPT_DIR}/procdefs.lk)

add_custom_target(device_files ALL DEPENDS ${device_outputs})
