# bundlesave: export_zelq_optimized against psql's binary \copy and pg_dump -Fc -Z1.
if(TARGET zelq_testsupport AND TARGET bundlesave)
  add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
  target_link_libraries(export_bench PRIVATE bundlesave zelq_testsupport)
endif()
