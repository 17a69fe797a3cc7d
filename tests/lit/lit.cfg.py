# End-to-end tests: each file links something with build/bin/lk and checks
# what it wrote.  Inputs are made at test time with the LLVM tools.
import os
import lit.formats

config.name = "lk"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".test", ".s", ".yaml"]
config.excludes = ["Inputs"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = os.path.join(config.lk_obj_root, "tests", "lit")

bindir = os.path.join(config.lk_obj_root, "bin")
config.environment["PATH"] = os.pathsep.join(
    [bindir, config.llvm_tools_dir, config.environment.get("PATH", os.environ.get("PATH", ""))])
for var in ("LKEMULATION", "YANDUTARGET", "COLLECT_NO_DEMANGLE", "CYGPATH",
            "PRAV_DEBUG_CYGPATH", "POSIXLY_CORRECT", "LK_RUN_PATH"):
    config.environment.pop(var, None)

config.substitutions.append(("%lk", os.path.join(bindir, "lk")))
config.substitutions.append(("%devices", os.path.join(config.lk_obj_root, "device_files")))
# The directory of one example device's procdefs.lk, which the built-in
# scripts INCLUDE: tests that reach the built-in script pass it with -L.
config.substitutions.append(("%procdefs", os.path.join(config.lk_obj_root, "device_files", "VEMO220S")))
config.substitutions.append(("%bindir", bindir))
config.substitutions.append(("%inputs", os.path.join(config.test_source_root, "Inputs")))
# The test plug-ins (tests/plugin/).
config.substitutions.append(("%testplugin_noentry", os.path.join(config.lk_obj_root, "tests", "plugin", "lk_test_plugin_noentry.so")))
config.substitutions.append(("%testplugin", os.path.join(config.lk_obj_root, "tests", "plugin", "lk_test_plugin.so")))

# Links of MIPS objects into ELF outputs go through the ELF final link.
if os.path.exists(os.path.join(config.lk_src_root, "tov", "elf-final.cc")):
    config.available_features.add("elf-final-link")

if os.path.exists("/usr/bin/qemu-mipsel-static"):
    config.available_features.add("qemu")
