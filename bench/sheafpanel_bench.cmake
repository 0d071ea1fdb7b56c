# sheafpanel: the workspace's tabs on a database of many samples; the longest stall of the
# window's event loop against the longest load, per-tab load times and peak memory.
if(TARGET sheafpanel AND TARGET zelq_testsupport AND TARGET zelq_guitesting)
  add_executable(sheafpanel_bench ${CMAKE_CURRENT_LIST_DIR}/sheafpanel_bench.cpp)
  target_link_libraries(sheafpanel_bench PRIVATE sheafpanel sheafpanel_samples zelq_testsupport zelq_guitesting)
endif()
