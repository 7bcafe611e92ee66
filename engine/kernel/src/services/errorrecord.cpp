// The parts of the error records and handlers that every caller shares;
// they reach the error component only through its interface pointer.
#include "kernel/services/storage.h"

namespace error {

void Record::Init() {
  *this = Record{};
  if (Interface* errors = g_pInterface.Get()) {
    m_pOnShow = errors->GetDefaultOnShow();
    m_pOnHide = errors->GetDefaultOnHide();
  }
}

Handler::~Handler() {
  if (Interface* errors = g_pInterface.Get()) errors->PopHandler(this);
}

}  // namespace error
