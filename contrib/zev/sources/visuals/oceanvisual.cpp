#include "visuals/oceanvisual.h"

#include <cstring>
#include <new>

OceanVisualClass OceanVisualClass::s_Class;

Visual* OceanVisualClass::Create() const { return new (std::nothrow) Zev_Ocean(); }

Zev_Ocean::Zev_Ocean() {
  m_Colors[0] = 0xff;
  std::memset(m_Colors + 1, 0x8f, kColorBytes - 1);
}

VisualClass* Zev_Ocean::GetClass() { return &OceanVisualClass::s_Class; }
