#pragma once

// libx265 3.5 and libx264 keep a few allocations of every opened encoder for
// the life of the process; LeakSanitizer would fail every test binary that
// opens one. Include this header in exactly one file of such a binary.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libx264.so\n";
}
