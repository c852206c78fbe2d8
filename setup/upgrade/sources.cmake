# Sources of the upgrade engine: detection, service control, launching, step tasks.
set(KVD_SETUP_UPGRADE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SetupStepTasks.cpp
)
