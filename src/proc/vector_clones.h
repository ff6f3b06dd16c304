// Marks a hot loop function for automatic CPU dispatch: the compiler builds it once for the
// baseline instruction set and once with AVX2, and the loader picks the best one at start-up.
// Functions so marked must be plain loops whose results do not depend on the instruction set
// (integer arithmetic, or float division and conversion without fast-math).
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define QM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QM_VECTOR_CLONES
#endif
