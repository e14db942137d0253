// The host's calling convention and the library's one export, spelled for each compiler that
// builds us. Everything else is plain C++20.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#define HC_FASTCALL __fastcall
#else
// On 32-bit x86 the host passes its one 4-byte argument in ECX. The attribute means nothing
// (and GCC warns about it) on other targets, where only the portable transform is built.
#if defined(__i386__)
#define HC_FASTCALL __attribute__((fastcall))
#else
#define HC_FASTCALL
#endif
#endif

#if defined(_WIN32)
#define HC_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define HC_EXPORT __attribute__((visibility("default")))
#else
#define HC_EXPORT
#endif
