# Sources of the setup frame: application object, command line, dialogs, sequence.
set(KVD_SETUP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SetupOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SetupSequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PromptText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StepOutcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SetupReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleRun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmoraDarvelloSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmbeddedPackage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmoraDarvelloHelpDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmoraDarvelloSetupDlg.cpp
)
# The parts that need no Windows header (scanners, sequence table, wrapping).
set(KVD_SETUP_PLAIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SetupOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SetupSequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PromptText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StepOutcome.cpp
)
