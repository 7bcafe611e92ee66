#pragma once
// Shared pieces of the object list and table shape tests: payload bytes in
// either byte order with a reader over them, checks that a reader refuses
// every truncation and survives damaged bytes, and objects whose modifiers
// count the notifications they receive.
#include "testsupport/resource/recordchecks.h"
#include "testsupport/modifiers/countingobjects.h"

namespace tabletest {

using restest::Bytes;
using restest::ExpectEveryTruncationRefused;
using restest::kByteOrders;
using restest::ReadDamagedVariants;
using restest::Reading;

using modtest::CountingModifier;
using Objects = modtest::CountingObjects;

}  // namespace tabletest
