# Sources of the service runtime: service base, supervision, logs, process runner.
set(KVD_WRAPPER_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ServiceBase.cpp
)
