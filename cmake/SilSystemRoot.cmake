# The system root (the library's Windows folder): the SystemRoot environment
# variable when set, otherwise the folder "windows" beside the folder the
# library lies in. The tools that link the library's objects find it from
# bin/ the same way, so lib/ and bin/ must be siblings. The build tree keeps
# the same shape: everything in <build>/bin, the system root in <build>/windows,
# so tests, tools and an install all find theirs by the one rule.
set(SIL_SYSTEM_ROOT_FOLDER windows)
set(SIL_CONFIG_FOLDER System32/Orvane/SIL)

get_filename_component(_sil_lib_parent "${CMAKE_INSTALL_LIBDIR}" DIRECTORY)
get_filename_component(_sil_bin_parent "${CMAKE_INSTALL_BINDIR}" DIRECTORY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}"
   OR NOT _sil_lib_parent STREQUAL _sil_bin_parent)
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR (${CMAKE_INSTALL_LIBDIR}) and CMAKE_INSTALL_BINDIR "
                      "(${CMAKE_INSTALL_BINDIR}) must be sibling folders of the prefix: the library and the "
                      "tools find the system root as their folder's ../${SIL_SYSTEM_ROOT_FOLDER}")
endif()
if(_sil_lib_parent STREQUAL "")
  set(SIL_INSTALL_SYSTEM_ROOT ${SIL_SYSTEM_ROOT_FOLDER})
else()
  set(SIL_INSTALL_SYSTEM_ROOT ${_sil_lib_parent}/${SIL_SYSTEM_ROOT_FOLDER})
endif()
set(SIL_BUILD_SYSTEM_ROOT ${CMAKE_BINARY_DIR}/${SIL_SYSTEM_ROOT_FOLDER})

# Everything the system root holds is laid out in the build's one and
# installed with the rest.
add_custom_target(system_root ALL)
set_property(GLOBAL PROPERTY SIL_SYSTEM_ROOT_PARTS 0)

# sil_system_root_files(<folder below the root> FILES <file>... [DEPENDS <target>...])
function(sil_system_root_files folder)
  cmake_parse_arguments(R "" "" "FILES;DEPENDS" ${ARGN})
  set(outputs)
  foreach(file IN LISTS R_FILES)
    get_filename_component(name "${file}" NAME)
    set(out "${SIL_BUILD_SYSTEM_ROOT}/${folder}/${name}")
    add_custom_command(OUTPUT "${out}" COMMAND ${CMAKE_COMMAND} -E copy "${file}" "${out}"
                       DEPENDS "${file}" VERBATIM)
    list(APPEND outputs "${out}")
  endforeach()
  get_property(n GLOBAL PROPERTY SIL_SYSTEM_ROOT_PARTS)
  math(EXPR n "${n} + 1")
  set_property(GLOBAL PROPERTY SIL_SYSTEM_ROOT_PARTS ${n})
  set(target system_root_part${n})
  add_custom_target(${target} DEPENDS ${outputs})
  if(R_DEPENDS)
    add_dependencies(${target} ${R_DEPENDS})
  endif()
  add_dependencies(system_root ${target})
  install(FILES ${R_FILES} DESTINATION "${SIL_INSTALL_SYSTEM_ROOT}/${folder}")
endfunction()

# The committed part: sysroot/ (the configuration and the suppression driver
# component entry), one call per folder.
function(sil_system_root_tree tree)
  file(GLOB_RECURSE files RELATIVE "${tree}" CONFIGURE_DEPENDS "${tree}/*")
  set(folders)
  foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    list(APPEND folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    set(in_folder)
    foreach(file IN LISTS files)
      get_filename_component(f "${file}" DIRECTORY)
      if(f STREQUAL folder)
        list(APPEND in_folder "${tree}/${file}")
      endif()
    endforeach()
    sil_system_root_files("${folder}" FILES ${in_folder})
  endforeach()
endfunction()
