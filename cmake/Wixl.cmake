# kvd_add_msi(<target> WXS <file.wxs> OUTPUT <file.msi> [ARCH x86|x64] [DEFINES NAME=VALUE ...])
# Builds a real Windows Installer package with wixl at build time, reproducibly: wixl stamps
# every package with a random package code and the time of the build, so cmake/WixlBuild.cmake
# replaces both afterwards (cmake/msi_stamp.pl) with a package code derived from the source,
# the architecture and the defines, and the time SOURCE_DATE_EPOCH (1980-01-01 when unset).
# The same sources give the same bytes; any change to them gives a new package code.
find_program(KVD_WIXL wixl)
find_program(KVD_PERL perl)
set(KVD_WIXL_BUILD ${CMAKE_CURRENT_LIST_DIR}/WixlBuild.cmake)
set(KVD_MSI_STAMP ${CMAKE_CURRENT_LIST_DIR}/msi_stamp.pl)

function(kvd_add_msi target)
  cmake_parse_arguments(MSI "" "WXS;OUTPUT;ARCH" "DEFINES" ${ARGN})
  if(NOT KVD_WIXL)
    message(FATAL_ERROR "wixl (package msitools) is needed to build ${target}")
  endif()
  if(NOT KVD_PERL)
    message(FATAL_ERROR "perl is needed to build ${target}")
  endif()
  if(NOT MSI_ARCH)
    set(MSI_ARCH x86)
  endif()
  get_filename_component(wxs "${MSI_WXS}" ABSOLUTE)
  # The arguments of one package, in a file of their own (defines may hold spaces).
  set(args "${CMAKE_CURRENT_BINARY_DIR}/${target}.wixl.cmake")
  set(content "set(WIXL [==[${KVD_WIXL}]==])\nset(PERL [==[${KVD_PERL}]==])\n")
  string(APPEND content "set(STAMP [==[${KVD_MSI_STAMP}]==])\nset(ARCH [==[${MSI_ARCH}]==])\n")
  string(APPEND content "set(WXS [==[${wxs}]==])\nset(OUTPUT [==[${MSI_OUTPUT}]==])\n")
  string(APPEND content "set(DEFINES)\n")
  foreach(d IN LISTS MSI_DEFINES)
    string(APPEND content "list(APPEND DEFINES [==[${d}]==])\n")
  endforeach()
  file(CONFIGURE OUTPUT "${args}" CONTENT "${content}" @ONLY)
  add_custom_command(
    OUTPUT "${MSI_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -DKVD_MSI_ARGS=${args} -P ${KVD_WIXL_BUILD}
    DEPENDS "${wxs}" "${args}" ${KVD_WIXL_BUILD} ${KVD_MSI_STAMP}
    COMMENT "wixl ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${MSI_OUTPUT}")
endfunction()
