# What a program that uses the library builds against: the public header under
# include/, a pkg-config file (silonnxlib) and a CMake package (SILonnxLib,
# target SILonnxLib::SILonnxLib). Both find the prefix from their own place.
include(CMakePackageConfigHelpers)

set(SIL_PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/SIL-onnx-Lib/SILonnxLib.h)
install(FILES ${SIL_PUBLIC_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
target_include_directories(SILonnxLib INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS SILonnxLib EXPORT SILonnxLibTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH SIL_PC_PREFIX_FROM_PCDIR /prefix/${_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" SIL_PC_PREFIX_FROM_PCDIR "${SIL_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/silonnxlib.pc.in ${CMAKE_BINARY_DIR}/package/silonnxlib.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/silonnxlib.pc DESTINATION ${_pc_dir})

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/SILonnxLib)
install(EXPORT SILonnxLibTargets NAMESPACE SILonnxLib:: DESTINATION ${_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SILonnxLibConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/SILonnxLibConfig.cmake INSTALL_DESTINATION ${_cmake_dir})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/SILonnxLibConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/SILonnxLibConfig.cmake
              ${CMAKE_BINARY_DIR}/package/SILonnxLibConfigVersion.cmake DESTINATION ${_cmake_dir})
