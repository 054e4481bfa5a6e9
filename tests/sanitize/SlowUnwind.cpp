// Linked into the test programs whose leaks inside Qt Multimedia and Qt's image writer lsan.supp must
// match: those libraries keep no frame pointers, so only the slow unwinder records an allocation's whole
// stack. It costs time at every allocation (text recognition runs seven times slower), so the other test
// programs keep the fast one.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
