# bundlesave: export_zelq_optimized against pg_dump -Fd -j4 -Z1 and 4 parallel psql binary COPYs.
if(TARGET zelq_testsupport AND TARGET bundlesave)
  add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
  target_link_libraries(export_bench PRIVATE bundlesave zelq_testsupport)
endif()
