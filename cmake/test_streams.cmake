# Streams made with ffmpeg at test time (scripts/make-test-streams), once
# per build folder, for the tests that play them through the simulator's
# file= key. A test that uses them calls tsr_use_test_streams(TEST...): the
# fixture makes them first, and TSR_TEST_STREAMS names their folder. Where
# ffmpeg is missing the fixture is skipped, and the tests find no file.
set(TSR_TEST_STREAMS_DIR ${PROJECT_BINARY_DIR}/test-streams)
add_test(NAME test_streams.make
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-test-streams ${TSR_TEST_STREAMS_DIR})
set_tests_properties(test_streams.make PROPERTIES FIXTURES_SETUP tsr_test_streams TIMEOUT 300
                     SKIP_RETURN_CODE 77)

function(tsr_use_test_streams)
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED tsr_test_streams)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT TSR_TEST_STREAMS=${TSR_TEST_STREAMS_DIR})
endfunction()
