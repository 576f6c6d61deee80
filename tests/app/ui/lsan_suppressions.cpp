// fontconfig keeps caches it never frees; Qt reaches them through its font
// database. LeakSanitizer reads this list when the binary starts, so every
// test case run on its own gets it too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
