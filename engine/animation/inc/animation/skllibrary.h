#pragma once
// The skeleton script library: scripts read and write the bones of a
// skeleton modifier in three spaces (local to the father bone, relative to
// the owner object, in the world), the parts of those matrices, the rest
// pose, the hierarchy and the channel ids, and copy whole tables in and out
// of script arrays.
//
// Each function is registered under (number << 16) | the skeleton kind with
// two entries: the interpreter's wrapper, which pops the arguments (the
// last on top), takes the call's modifier and pushes the result, and the
// native entry below, which compiled scripts call with the modifier first,
// integers widened to 64 bits, vectors, matrices and arrays by address and
// a vector or matrix result written through the last argument.
//
// A channel that names no bone, a modifier that is no skeleton or a
// skeleton without a definition is not an error: getters answer a neutral
// value (identity, zero, -1 or 0; the owner object's own value for three
// global getters) and setters change nothing.
#include <cstdint>

#include "kernel/math/matrix44.h"

class Modifier;

namespace anim {

// Bone identity and hierarchy.
int64_t SKL_BoneExists(Modifier* skeleton, int64_t channel);
int64_t SKL_RankByChannelGet(Modifier* skeleton, int64_t channel);
int64_t SKL_ChannelByRankGet(Modifier* skeleton, int64_t rank);
int64_t SKL_NumBonesGet(Modifier* skeleton);
int64_t SKL_FatherGet(Modifier* skeleton, int64_t channel);
int64_t SKL_ChildrenGet(Modifier* skeleton, int64_t channel, int32_t* buffer, int64_t count);
void SKL_FatherBufferGet(Modifier* skeleton, int32_t* buffer, int64_t count);
void SKL_ChannelBufferGet(Modifier* skeleton, int32_t* buffer, int64_t count);

// Whole matrices.
void SKL_LocalGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_LocalInitGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_OwnerGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_GlobalGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_LocalSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m);
void SKL_OwnerSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m);
void SKL_GlobalSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m);
void SKL_LocalRestoreInit(Modifier* skeleton, int64_t channel);

// Translation (row 3).
void SKL_LocalTranslationGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_LocalInitTranslationGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_OwnerTranslationGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_GlobalTranslationGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_LocalTranslationSet(Modifier* skeleton, int64_t channel, const mth::Vector3* v);
void SKL_OwnerTranslationSet(Modifier* skeleton, int64_t channel, const mth::Vector3* v);
void SKL_GlobalTranslationSet(Modifier* skeleton, int64_t channel, const mth::Vector3* v);

// Rotation: the 3x3 as it stands (scale included), no translation.
void SKL_LocalRotationGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_LocalInitRotationGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_OwnerRotationGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_GlobalRotationGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_LocalRotationSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m);
void SKL_OwnerRotationSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m);
void SKL_GlobalRotationSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m);

// Scale: the symmetric stretch of the polar form M = S x R.
void SKL_LocalScaleGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_LocalInitScaleGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_OwnerScaleGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_GlobalScaleGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out);
void SKL_LocalScaleSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m);
void SKL_OwnerScaleSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m);
void SKL_GlobalScaleSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m);

// Axis rows: horizon = row 0, sight = row 1, banking = row 2.
void SKL_LocalHorizonGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_LocalSightGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_LocalBankingGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_OwnerHorizonGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_OwnerSightGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_OwnerBankingGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_GlobalHorizonGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_GlobalSightGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);
void SKL_GlobalBankingGet(Modifier* skeleton, int64_t channel, mth::Vector3* out);

// Matrix tables. Counts are unsigned: a negative count sets no limit of its
// own, and the copy never passes the skeleton's (or the definition's) count.
void SKL_LocalBufferGet(Modifier* skeleton, mth::Matrix44* buffer, int64_t count);
void SKL_LocalBufferSet(Modifier* skeleton, const mth::Matrix44* buffer, int64_t count);
void SKL_LocalInitBufferGet(Modifier* skeleton, mth::Matrix44* buffer, int64_t count);

// Inserts the 49 functions under the kind.
void SKL_RegisterLibrary(uint32_t kind);

}  // namespace anim
