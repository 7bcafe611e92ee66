# Materials, textures and the visual framework.
list(APPEND ZEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/textureload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendersourcekinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uvmodifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/materiallist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/materiallistload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/material.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawhelpers.cpp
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
  ${CMAKE_CURRENT_LIST_DIR}/crackdirt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skymat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixellit.cpp)

# The effect-side material classes, compiled on their own so the unity
# batches of the files above stay as they are.
set(ZEV_MATERIAL_SINGLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sphericalbillboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpusprite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadowonly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/projectormaterial.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flumbitsbasic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flumbitssmog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flumbitssplash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selfillum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vertexlit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/animlayers.cpp)
set_source_files_properties(${ZEV_MATERIAL_SINGLE_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND ZEV_SOURCES ${ZEV_MATERIAL_SINGLE_SOURCES})

file(GLOB ZEV_MATERIALS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../tests/materials/*.cpp)
list(APPEND ZEV_TEST_SOURCES ${ZEV_MATERIALS_TESTS})
