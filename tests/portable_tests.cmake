# The tests that need nothing of the system, run on every build: the line
# rules, the streams, the lookups and the driver over the in-memory
# platform.
set(AREASTAMP_PORTABLE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/ascii_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/listing_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/text_stream_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/any_case_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/case_index_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/driver_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/lookahead_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/lookup_queue_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/new_file_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/pool_sizing_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/window_test.cc)
