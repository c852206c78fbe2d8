# kvd_shipped_program(target): how the programs of the release zip are linked.
# - Terminal-server aware: Windows gives the program the system's own folders and INI files
#   under Remote Desktop Services, not per-user copies it would otherwise fake for it.
# - Large-address aware: on 64-bit Windows the 32-bit program may use 4 GiB, not 2 GiB.
# - No link time in the header (mingw-w64) or a hash of the inputs instead (/Brepro): two
#   builds of one commit give the same bytes.
function(kvd_shipped_program target)
  if(MINGW)
    target_link_options(${target} PRIVATE -Wl,--tsaware -Wl,--large-address-aware
                                          -Wl,--no-insert-timestamp)
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /Brepro)
    target_link_options(${target} PRIVATE /TSAWARE /LARGEADDRESSAWARE /Brepro)
  endif()
endfunction()
