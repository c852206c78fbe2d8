# Sources of the service runtime: service base, supervision, logs, process runner.
set(KVD_WRAPPER_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ServiceBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Supervision.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessRunner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LineSplitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RotationName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogRetention.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RetentionRule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessTree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RestartPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StopControl.cpp
)
