# Materials, textures and the visual framework.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/texture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textureload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uvmodifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fonttable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/materiallist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/materiallistload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/material.cpp
  ${CMAKE_CURRENT_LIST_DIR}/materialtemplatemanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multimaterial.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uvmodifierstack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uvstackupload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendercommandexecutor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/basicopaque.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textureresource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textureregistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simplesprite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ldrbloom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/refraction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crackdirt.cpp)

file(GLOB ZEV_MATERIALS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../tests/materials/*.cpp)
list(APPEND ZEV_TEST_SOURCES ${ZEV_MATERIALS_TESTS})
