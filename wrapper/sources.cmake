# Sources of the configuration loader, the console commands and the installation.
set(KVD_WRAPPER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/VelmoraService.cpp
)
