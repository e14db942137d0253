// Which vector units this processor offers, for the keystream paths chosen at run time. On x86
// the answer needs cpuid, which the compilers reach differently; elsewhere it is always no.
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
inline bool CpuHasSse2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && ((d >> 26) & 1u) != 0;
}
inline bool CpuHasAvx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    if (((c >> 27) & 1u) == 0 || ((c >> 28) & 1u) == 0) return false;  // OSXSAVE, AVX
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6u) != 6u) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return ((b >> 5) & 1u) != 0;
}
// AVX512F and AVX512BW, and an operating system that saves the mask and 512-bit registers.
inline bool CpuHasAvx512Bw() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || ((c >> 27) & 1u) == 0) return false;  // OSXSAVE
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 0xE6u) != 0xE6u) return false;  // SSE, AVX, opmask, ZMM upper halves, ZMM16-31
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return ((b >> 16) & 1u) != 0 && ((b >> 30) & 1u) != 0;
}
#elif defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
inline bool CpuHasSse2() {
    int r[4];
    __cpuid(r, 1);
    return ((r[3] >> 26) & 1) != 0;
}
inline bool CpuHasAvx2() {
    int r[4];
    __cpuid(r, 0);
    if (r[0] < 7) return false;
    __cpuid(r, 1);
    if (((r[2] >> 27) & 1) == 0 || ((r[2] >> 28) & 1) == 0) return false;
    if ((_xgetbv(0) & 6u) != 6u) return false;
    __cpuidex(r, 7, 0);
    return ((r[1] >> 5) & 1) != 0;
}
inline bool CpuHasAvx512Bw() {
    int r[4];
    __cpuid(r, 0);
    if (r[0] < 7) return false;
    __cpuid(r, 1);
    if (((r[2] >> 27) & 1) == 0) return false;
    if ((_xgetbv(0) & 0xE6u) != 0xE6u) return false;
    __cpuidex(r, 7, 0);
    return ((r[1] >> 16) & 1) != 0 && ((r[1] >> 30) & 1) != 0;
}
#else
inline bool CpuHasSse2() {
    return false;
}
inline bool CpuHasAvx2() {
    return false;
}
inline bool CpuHasAvx512Bw() {
    return false;
}
#endif
