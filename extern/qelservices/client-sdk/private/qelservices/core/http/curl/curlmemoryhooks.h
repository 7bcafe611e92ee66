#pragma once
// libcurl's memory, taken from the client's allocation hook: every block
// records its size in a 16-byte header in front of the bytes handed out.
#include <cstddef>

namespace qelservices {

void* curlMalloc(size_t size);
void curlFree(void* block);
void* curlRealloc(void* block, size_t size);
char* curlStrdup(const char* text);
// Null when count × size does not fit in a size_t.
void* curlCalloc(size_t count, size_t size);

}  // namespace qelservices
