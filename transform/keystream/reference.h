// The transform written as plainly as it can be, one division per byte: the oracle that the
// product's paths are checked against, and the source of the committed test vectors.
#pragma once

#include <cstdint>

int32_t ReferenceKeyWeight(const char* key);

// Transforms the first `count` bytes of a run of `length` bytes (count <= length).
void ReferenceApplyKeystreamPart(unsigned char* data, const char* key, int32_t length,
                                 int32_t count);

unsigned char* ReferenceApplyKeystream(unsigned char* data, const char* key, int32_t length);
void ReferenceCryptBuffer(const char* key, unsigned char* data, int32_t length);
