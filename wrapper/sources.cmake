# Sources of the configuration loader, the console commands and the installation.
set(KVD_WRAPPER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DependencyList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Extensions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Installation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TheService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmoraService.cpp
)
