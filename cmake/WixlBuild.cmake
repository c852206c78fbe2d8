# cmake -DKVD_MSI_ARGS=<target>.wixl.cmake -P WixlBuild.cmake (see kvd_add_msi in Wixl.cmake)
# Runs wixl, then gives the package its package code (the summary information's revision
# number) and its creation and save times from the sources, so that a package made again
# from the same sources has the same bytes.
include("${KVD_MSI_ARGS}")

# The package code: a name-based UUID of everything that goes into the package.
file(READ "${WXS}" source)
string(SHA256 source_hash "${source}")
list(JOIN DEFINES "\n" define_text)
string(UUID package_code NAMESPACE 6B0C41E2-5A93-4F7D-9E28-1D4C7B3A9F60
       NAME "kvd-msi\n${ARCH}\n${define_text}\n${source_hash}" TYPE SHA1 UPPER)

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch 315532800)  # 1980-01-01 00:00:00 UTC
endif()

set(defs)
foreach(d IN LISTS DEFINES)
  list(APPEND defs -D "${d}")
endforeach()
get_filename_component(outdir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${outdir}")
set(partial "${OUTPUT}.partial")
file(REMOVE "${partial}")
execute_process(COMMAND "${WIXL}" -a "${ARCH}" ${defs} -o "${partial}" "${WXS}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "wixl failed (${rc}) for ${WXS}")
endif()
execute_process(COMMAND "${PERL}" "${STAMP}" "${partial}" "{${package_code}}" "${epoch}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "msi_stamp.pl failed (${rc}) for ${OUTPUT}")
endif()
file(RENAME "${partial}" "${OUTPUT}")
