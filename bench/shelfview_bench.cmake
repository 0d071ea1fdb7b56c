# shelfview: export and create-and-import driven through the list panel's runs (progress dialog
# shown, offscreen) against the direct library calls, and the GUI thread's longest stall.
if(TARGET zelq_testsupport AND TARGET shelfview)
  add_executable(shelfview_bench ${CMAKE_CURRENT_LIST_DIR}/shelfview_bench.cpp)
  target_link_libraries(shelfview_bench PRIVATE shelfview zelq_testsupport)
endif()
if(ZELQ_BUILD_TESTS AND TARGET shelfview_bench)
  add_test(NAME bench.shelfview_bench_smoke COMMAND shelfview_bench)
  set_tests_properties(bench.shelfview_bench_smoke PROPERTIES
    ENVIRONMENT "ZELQ_BENCH_SAMPLES=24000;ZELQ_BENCH_REPEATS=1;QT_QPA_PLATFORM=offscreen"
    TIMEOUT 600)
endif()
