# melt playing through the filter before a JACK server starts.
skrivo_add_test(frei0r_late_server_tests
  SOURCES LateServerTest.cpp
  LIBS testservices timecode
  LABELS jack
)
target_compile_definitions(frei0r_late_server_tests PRIVATE
  FREI0R_DIR="$<TARGET_PROPERTY:skrivo_timecode,SKRIVO_FREI0R_DIR>"
  MONITOR_PATH="$<TARGET_FILE:skrivo-monitor>"
)
add_dependencies(frei0r_late_server_tests skrivo_timecode skrivo-monitor)
if(SKRIVO_SANITIZE)
  target_compile_definitions(frei0r_late_server_tests PRIVATE FILTER_SANITIZED=1)
endif()
