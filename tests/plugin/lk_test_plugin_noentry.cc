// A shared object that is no plug-in: it has no "onload" or "_onload"
// entry point, so loading it with -plugin must fail.
extern "C" int lk_test_plugin_noentry_marker(void) { return 0; }
