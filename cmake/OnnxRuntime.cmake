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
set(ONNXRUNTIME_ROOT "${_sil_cache}/onnxruntime-1.30.0" CACHE PATH "ONNX Runtime headers and library")
if(NOT EXISTS "${ONNXRUNTIME_ROOT}/include/onnxruntime_c_api.h"
   OR NOT EXISTS "${ONNXRUNTIME_ROOT}/lib/libonnxruntime.so.1")
  message(FATAL_ERROR "ONNX Runtime not found in ${ONNXRUNTIME_ROOT}; run scripts/bootstrap.sh first")
endif()
add_library(onnxruntime_headers INTERFACE)
target_include_directories(onnxruntime_headers SYSTEM INTERFACE "${ONNXRUNTIME_ROOT}/include")
file(COPY "${ONNXRUNTIME_ROOT}/lib/libonnxruntime.so.1" DESTINATION "${CMAKE_BINARY_DIR}/bin")
install(FILES "${ONNXRUNTIME_ROOT}/lib/libonnxruntime.so.1" DESTINATION ${CMAKE_INSTALL_LIBDIR})
