# The real server window under a private X display after a few votes over TCP: its title,
# its counters (read through the accessibility interface) and a screenshot kept in the build
# tree (tests/e2e/server_window.png) to show what the teacher sees.
add_test(NAME e2e_server_window
    COMMAND dbus-run-session -- ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh
            ${VOXTAL_E2E_DIR}/server_window.sh ${VOXTAL_BIN_DIR} ${CMAKE_CURRENT_BINARY_DIR}/server_window.png)
set_tests_properties(e2e_server_window PROPERTIES LABELS "e2e;nosan" TIMEOUT 120
    # The accessibility bus is one per user: tests that read windows through it take turns.
    RESOURCE_LOCK accessibility_bus)
