#pragma once
// One A/B test population the player belongs to, as the populations
// answer lists it, and its reader.
#include <vector>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

struct PopulationInfo {
  String m_name;
  // The population's "obj": an object or null; a fresh record holds the
  // document of the empty text (no item).
  Json m_obj;
  String m_subject;
  String m_spaceId;

  // Walks the value's members: "name", "subject" and "spaceId" strings and
  // "obj" (object or null, copied into a document of its own). True when
  // all four were found; else an Error line lists the missing ones and the
  // record is reset.
  bool read(const Json& value);
};

using PopulationList = std::vector<PopulationInfo, ContainerAllocator<PopulationInfo>>;
using StringList = std::vector<String, ContainerAllocator<String>>;

}  // namespace qelservices
