# ONNX Runtime as scripts/bootstrap.sh caches it: the C API headers and
# libonnxruntime.so.1. The library loads it by name at run time, so nothing
# links it; the build copies it beside the library so tests find it.
if(DEFINED ENV{SIL_CACHE_DIR})
  set(_sil_cache "$ENV{SIL_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_sil_cache "$ENV{XDG_CACHE_HOME}/silonnx")
else()
  set(_sil_cache "$ENV{HOME}/.cache/silonnx")
endif()
# The cache folder is named after the npm packages it was unpacked from.
file(STRINGS "${PROJECT_SOURCE_DIR}/scripts/onnxruntime-packages.sh" _sil_ort_name REGEX "^ORT_CACHE_NAME=")
string(REPLACE "ORT_CACHE_NAME=" "" _sil_ort_name "${_sil_ort_name}")
set(ONNXRUNTIME_ROOT "" CACHE PATH "ONNX Runtime headers and library (empty: the folder scripts/bootstrap.sh fills)")
if(ONNXRUNTIME_ROOT)
  set(_sil_ort_root "${ONNXRUNTIME_ROOT}")
else()
  set(_sil_ort_root "${_sil_cache}/${_sil_ort_name}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/onnxruntime-packages.sh")
if(NOT EXISTS "${_sil_ort_root}/include/onnxruntime_c_api.h"
   OR NOT EXISTS "${_sil_ort_root}/lib/libonnxruntime.so.1")
  message(FATAL_ERROR "ONNX Runtime not found in ${_sil_ort_root}; run scripts/bootstrap.sh first")
endif()
add_library(onnxruntime_headers INTERFACE)
target_include_directories(onnxruntime_headers SYSTEM INTERFACE "${_sil_ort_root}/include")
file(COPY "${_sil_ort_root}/lib/libonnxruntime.so.1" DESTINATION "${CMAKE_BINARY_DIR}/bin")
install(FILES "${_sil_ort_root}/lib/libonnxruntime.so.1" DESTINATION ${CMAKE_INSTALL_LIBDIR})
