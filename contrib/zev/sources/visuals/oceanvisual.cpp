#include "visuals/oceanvisual.h"

#include <cstring>
#include <new>

#include "visuals/visualhooks.h"

OceanVisualClass OceanVisualClass::s_Class;

Visual* OceanVisualClass::Create() const { return new (std::nothrow) Zev_Ocean(); }

Zev_Ocean::Zev_Ocean() {
  m_Colors[0] = 0xff;
  std::memset(m_Colors + 1, 0x8f, kColorBytes - 1);
}

Zev_Ocean::~Zev_Ocean() {
  if (zev::OceanContentInterface* content = zev::g_pOceanContent.Get()) content->TearDown(*this);
  for (OceanPart*& part : mp_Parts) {
    delete part;
    part = nullptr;
  }
}

VisualClass* Zev_Ocean::GetClass() { return &OceanVisualClass::s_Class; }
