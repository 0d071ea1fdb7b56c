# shelfview: export and create-and-import driven through the list panel's runs (progress dialog
# shown, offscreen) against the direct library calls, and the GUI thread's longest stall.
if(TARGET zelq_testsupport AND TARGET shelfview)
  add_executable(shelfview_bench ${CMAKE_CURRENT_LIST_DIR}/shelfview_bench.cpp)
  target_link_libraries(shelfview_bench PRIVATE shelfview zelq_testsupport)
  target_include_directories(shelfview_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
