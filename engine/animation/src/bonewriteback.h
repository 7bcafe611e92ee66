#pragma once
// Objects that stand for bones: a key that moves such an object moves the
// bone with it, so the skeleton's next pose starts from where the key put
// the object.

class Gao;

namespace anim {

enum class BonePart { kTranslation, kRotation, kWhole };

// When the object stands for a bone (the skeleton its table link follows,
// and the bone of the channel under which the first object table of that
// skeleton's owner lists it), the bone's local matrix takes the object's
// global placement relative to the bone's parent (the skeleton's owner for
// a root bone): its translation only, its rotation rows only, or both.
// False, and nothing written, when the object stands for no bone.
bool WriteBoneOfObject(Gao* object, BonePart part);

}  // namespace anim
