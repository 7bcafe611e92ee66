#pragma once
// How the renderer's registries compare the class names they are asked
// for: ASCII letters without regard to case.

namespace zev {

// Case-insensitive equality of two names.
bool NamesEqualNoCase(const char* a, const char* b);
// Whether name begins with prefix, case aside.
bool StartsWithNoCase(const char* name, const char* prefix);

}  // namespace zev
