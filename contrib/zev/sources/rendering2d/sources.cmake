# Screen-space drawing of video frames.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/videoplayer/videorenderer.cpp
)
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/videoplayer/binkframerenderer.cpp
)
