// Links every object of a lower layer, and nothing above it, into one
// program: a symbol that the object-file library or the support layer takes
// from the linker is then an undefined reference, and the build stops.
// The program itself does nothing.
int main() { return 0; }
