// The photo services the scripts reach through the renderer's services:
// the capture of the main frame or of a viewpoint's target for the album,
// and the "Photo Displayer" textures by handle (the handles themselves are
// kept by visuals/photoservices.cpp).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "core/base/servicehandles.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "core/base/texture.h"
#include "visuals/rendersources.h"

namespace zev {

namespace {

// The scripts' album holder: the word that holds the album data's address.
uint8_t** AlbumOf(renderer::PhotoAlbumHandle* album) { return reinterpret_cast<uint8_t**>(album); }

// A capture of source (null: the main frame) for sink, unless one waits.
bool RequestCaptureFor(Renderer* r, int32_t x, int32_t y, uint32_t width, uint32_t height, Texture* source,
                       renderer::PhotoCaptureSink* sink) {
  if (!r || !sink) return false;
  r->Lock();
  // Free once the last capture has been both read and handed over.
  PhotoCaptureRelay& relay = r->GetPhotoCaptureRelay();
  const bool idle = !r->IsCapturePending() && relay.mp_Sink.load() == nullptr;
  if (idle) {
    relay.mp_Sink.store(sink);
    r->RequestCapture(x, y, width, height, source, &relay);
  }
  r->Unlock();
  return idle;
}

}  // namespace

bool RendererServices::RequestPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                           renderer::PhotoCaptureSink* sink) {
  return RequestCaptureFor(mp_Renderer, x, y, width, height, nullptr, sink);
}

// The viewpoint's target must outlive a capture that waits for it: the
// viewpoint drawing forgets a target (and keeps it until the next present)
// before freeing it.
bool RendererServices::RequestViewpointPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                    const renderer::ViewpointHandle* viewpoint,
                                                    renderer::PhotoCaptureSink* sink) {
  Texture* target = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_ViewpointTargetLock);
    for (const auto& [v, texture] : m_ViewpointTargets)
      if (v == viewpoint) target = texture;
  }
  return target && RequestCaptureFor(mp_Renderer, x, y, width, height, target, sink);
}

void RendererServices::SetViewpointTarget(const renderer::ViewpointHandle* viewpoint, Texture* texture) {
  if (!viewpoint) return;
  std::lock_guard<std::mutex> hold(m_ViewpointTargetLock);
  std::erase_if(m_ViewpointTargets, [viewpoint](const auto& entry) { return entry.first == viewpoint; });
  if (!texture) return;
  m_ViewpointTargets.push_back({viewpoint, texture});
}

void RendererServices::DeliverPhotoCapture() {
  if (Renderer* r = mp_Renderer) r->GetPhotoCaptureRelay().Deliver();
}

uint32_t RendererServices::GetPhotoDisplayer(const renderer::MaterialListHandle* list, uint32_t element, uint32_t material, uint32_t texture,
                                             renderer::PhotoAlbumHandle* album) {
  const MaterialList* l = ListOf(list);
  if (!l || element >= l->entryCount || !l->entries) return 0;
  const MultiMaterial* entry = l->entries[element];
  if (!entry || material >= entry->layerCount || !entry->layers || !entry->layers[material]) return 0;
  MaterialResourceList resources;
  entry->layers[material]->CollectResources(&resources);
  if (texture >= resources.count) return 0;
  TextureRenderSource* source = static_cast<Texture*>(resources.items[texture])->GetRenderSource();
  if (!source || std::strcmp(source->GetName(), "Photo Displayer") != 0) return 0;
  auto* displayer = static_cast<PhotoDisplayerSource*>(source);
  if (!displayer->mpp_Album) displayer->mpp_Album = AlbumOf(album);
  return displayer->GetHandle();
}

void RendererServices::PhotoDisplayerSetAlbum(uint32_t handle, renderer::PhotoAlbumHandle* album) {
  PhotoDisplayerSource::WithHandle(handle, [album](PhotoDisplayerSource& d) {
    d.mpp_Album = AlbumOf(album);
    d.mu8_Dirty = 1;
  });
}

void RendererServices::PhotoDisplayerRefresh(uint32_t handle) {
  PhotoDisplayerSource::WithHandle(handle, [](PhotoDisplayerSource& d) {
    d.mu8_Dirty = 1;
    d.mu8_SkipNext = 1;
  });
}

void RendererServices::PhotoDisplayerSetPhotoId(uint32_t handle, int32_t id) {
  PhotoDisplayerSource::WithHandle(handle, [id](PhotoDisplayerSource& d) {
    d.ms16_RequestedId = static_cast<int16_t>(id);
    d.mu8_SkipNext = 1;
  });
}

int32_t RendererServices::PhotoDisplayerGetPhotoId(uint32_t handle) {
  int32_t id = -1;
  PhotoDisplayerSource::WithHandle(handle, [&id](PhotoDisplayerSource& d) { id = d.ms16_CurrentId; });
  return id;
}

void RendererServices::PhotoDisplayerSetBorder(uint32_t handle, int32_t size, uint32_t colour) {
  PhotoDisplayerSource::WithHandle(handle, [size, colour](PhotoDisplayerSource& d) {
    d.mu8_BorderOn = size > 0 ? 1 : 0;
    if (size > 0) {
      d.mu32_BorderThickness = static_cast<uint32_t>(size);
      d.mu32_BorderColour = colour;
    }
    d.mu8_Dirty = 1;
  });
}

void RendererServices::PhotoDisplayerSetMosaic(uint32_t handle, int32_t on, int32_t rows, int32_t columns) {
  PhotoDisplayerSource::WithHandle(handle, [on, rows, columns](PhotoDisplayerSource& d) {
    const bool mosaic = on != 0 && rows > 0 && columns > 0;
    d.mu8_MosaicOn = mosaic ? 1 : 0;
    if (mosaic) {
      constexpr int32_t kSide = PhotoDisplayerSource::kMosaicSide;
      d.mu16_MosaicRows = static_cast<uint16_t>(std::min(rows, kSide));
      d.mu16_MosaicColumns = static_cast<uint16_t>(std::min(columns, kSide));
    }
  });
}

// The cell the script names by row and column is the one drawn at that row
// and column.
void RendererServices::PhotoDisplayerSetMosaicCell(uint32_t handle, int32_t row, int32_t column, int32_t id) {
  PhotoDisplayerSource::WithHandle(handle, [row, column, id](PhotoDisplayerSource& d) {
    constexpr int32_t kSide = PhotoDisplayerSource::kMosaicSide;
    if (row < 0 || column < 0 || row >= std::min<int32_t>(d.mu16_MosaicRows, kSide) ||
        column >= std::min<int32_t>(d.mu16_MosaicColumns, kSide))
      return;
    d.Cell(static_cast<uint32_t>(column), static_cast<uint32_t>(row)) = id;
    d.mu8_Dirty = 1;
  });
}

}  // namespace zev
