#pragma once
// Marks a hot function whose callees are all inlined into it ([[gnu::flatten]]). Not in the
// sanitizer build: with every check inlined whole, one such file takes GCC the better part of an
// hour to compile there, and that build is not for speed.

#if defined(__SANITIZE_ADDRESS__)
#define OVRA_FLATTEN
#else
#define OVRA_FLATTEN [[gnu::flatten]]
#endif
