# helmframe: the main window's longest GUI-thread stalls (switch during a slow load; list refresh,
# create, delete dialog and reconnect against a silent server; export and create-and-import) and
# the time from closing the window to the end of the process while a run is mid-way.
if(TARGET zelq_testsupport AND TARGET helmframe_core)
  add_executable(helmframe_bench ${CMAKE_CURRENT_LIST_DIR}/helmframe_bench.cpp
                                 ${PROJECT_SOURCE_DIR}/helmframe/tests/tcp_relay.cpp)
  target_link_libraries(helmframe_bench PRIVATE helmframe_core zelq_testsupport)
  target_include_directories(helmframe_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/helmframe/tests)
endif()
