# bundleload: import_complete_zelq with 1 and 4 workers against psql's binary \copy.
if(TARGET zelq_testsupport AND TARGET bundleload AND TARGET bundlesave)
  add_executable(import_bench ${CMAKE_CURRENT_LIST_DIR}/import_bench.cpp)
  target_link_libraries(import_bench PRIVATE bundleload bundlesave streamrail zelq_testsupport)
endif()
