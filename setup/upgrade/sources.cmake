# Sources of the upgrade engine: detection, service control, launching, step tasks.
set(KVD_SETUP_UPGRADE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Guid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MsiCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Detection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessLaunch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProtectedFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SetupStepTasks.cpp
)
