// Shared code built for SSE2 under a name that belongs to no unit: what the vector code check
// must refuse.
#include <emmintrin.h>

#if defined(_WIN32)
#define FIXTURE_EXPORT __declspec(dllexport)
#else
#define FIXTURE_EXPORT __attribute__((visibility("default")))
#endif

FIXTURE_EXPORT void FillWithOnes(void* out) {
    _mm_storeu_si128(static_cast<__m128i*>(out), _mm_set1_epi8(1));
}
