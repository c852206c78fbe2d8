# kvd_add_msi(<target> WXS <file.wxs> OUTPUT <file.msi> [ARCH x86|x64] [DEFINES NAME=VALUE ...])
# Builds a real Windows Installer package with wixl at build time.
find_program(KVD_WIXL wixl)

function(kvd_add_msi target)
  cmake_parse_arguments(MSI "" "WXS;OUTPUT;ARCH" "DEFINES" ${ARGN})
  if(NOT KVD_WIXL)
    message(FATAL_ERROR "wixl (package msitools) is needed to build ${target}")
  endif()
  if(NOT MSI_ARCH)
    set(MSI_ARCH x86)
  endif()
  set(defs)
  foreach(d IN LISTS MSI_DEFINES)
    list(APPEND defs -D ${d})
  endforeach()
  get_filename_component(wxs "${MSI_WXS}" ABSOLUTE)
  get_filename_component(outdir "${MSI_OUTPUT}" DIRECTORY)
  add_custom_command(
    OUTPUT "${MSI_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${outdir}"
    COMMAND ${KVD_WIXL} -a ${MSI_ARCH} ${defs} -o "${MSI_OUTPUT}" "${wxs}"
    DEPENDS "${wxs}"
    COMMENT "wixl ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${MSI_OUTPUT}")
endfunction()
