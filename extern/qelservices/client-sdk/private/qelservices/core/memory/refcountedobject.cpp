#include "qelservices/core/memory/refcountedobject.h"

#include <cstdio>
#include <cstdlib>

namespace qelservices {

RefCountedObject::~RefCountedObject() {
  const int32_t count = m_refCount.load(std::memory_order_acquire);
  if (count != 0) {
    // Holders would go on using freed memory: stop here, with the reason.
    std::fprintf(stderr, "QelServices: a counted object is destroyed while %d holder(s) still use it\n",
                 static_cast<int>(count));
    std::abort();
  }
}

void RefCountedObject::destroyAtZero() { delete this; }

}  // namespace qelservices
