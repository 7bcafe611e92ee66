/*
 * Holds the device objects of a water visual and gives them back, while drawing goes to the
 * service behind zev::g_pOceanContent. The service is looked up on each use, so without it
 * RenderDirect does nothing and the destructor still releases what is held.
 */
#include "visuals/oceanvisual.h"

#include <cstring>
#include <new>

#include "device/gfxbuffers.h"
#include "device/vertexdeclaration.h"
#include "zev/visualhooks.h"

OceanVisualClass OceanVisualClass::s_Class;

Visual* OceanVisualClass::Create() const { return new (std::nothrow) Zev_Ocean(); }

Zev_Ocean::Zev_Ocean() {
  m_Colors[0] = 0xff;
  std::memset(m_Colors + 1, 0x8f, kColorBytes - 1);
  std::memset(techniques, kNoTechnique, sizeof(techniques));
}

Zev_Ocean::~Zev_Ocean() {
  // TearDown runs while the buffers and declarations still exist. The releases below skip pointers
  // that are already null.
  if (zev::OceanContentInterface* content = zev::g_pOceanContent.Get()) content->TearDown(*this);
  // Without the effect visuals nobody else gives these back.
  ReleaseIndexStream();
  ReleaseBuffers();
  ReleaseDeclarations();
}

VisualClass* Zev_Ocean::GetClass() { return &OceanVisualClass::s_Class; }

void Zev_Ocean::RenderDirect(VisualInstance* instance, zev::RenderContext* context) {
  if (zev::OceanContentInterface* content = zev::g_pOceanContent.Get())
    content->RenderDirect(*this, instance, context);
}

void Zev_Ocean::ReleaseIndexStream() {
  if (indexStream) indexStream->Release();
  indexStream = nullptr;
  stripPrimitives = 0;
}

void Zev_Ocean::ReleaseBuffers() {
  for (zev::GfxVertexBuffer** buffer : {&gpuVertices, &cpuVertices[0], &cpuVertices[1]}) {
    if (*buffer) (*buffer)->Release();
    *buffer = nullptr;
  }
  cpuChunk = 0;
}

void Zev_Ocean::ReleaseDeclarations() {
  for (zev::VertexDeclaration** declaration : {&gpuDeclaration, &cpuDeclaration}) {
    // Declarations carry their own count: only the holder that brings it to zero deletes the
    // object.
    if (*declaration && --(*declaration)->ms16_RefCount <= 0) delete *declaration;
    *declaration = nullptr;
  }
}
