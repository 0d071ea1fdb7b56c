# pagegrid: showing a page of 100,000 rows against the same on 1,000 rows; set_table_data
# against a plain copy of the rows; the memory of the table against the rows' own size.
if(TARGET pagegrid)
  add_executable(pagegrid_bench ${CMAKE_CURRENT_LIST_DIR}/pagegrid_bench.cpp)
  target_link_libraries(pagegrid_bench PRIVATE pagegrid)
endif()
