#pragma once
// Shared pieces of this library's tests: the record checks every reader's
// tests use, under this library's test namespace.
#include "testsupport/resource/recordchecks.h"

namespace sstest {

using restest::Bytes;
using restest::ExpectEveryTruncationRefused;
using restest::kByteOrders;
using restest::ReadDamagedVariants;
using restest::Reading;

}  // namespace sstest
