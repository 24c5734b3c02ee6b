# The real client and the real server under a private X display and session bus: one click
# on the middle face of the client window is counted and logged by the server.
add_test(NAME e2e_client_vote
    COMMAND dbus-run-session -- ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh
            ${VOXTAL_E2E_DIR}/client_vote.sh ${VOXTAL_BIN_DIR})
set_tests_properties(e2e_client_vote PROPERTIES LABELS "e2e;nosan" TIMEOUT 120
    # The accessibility bus is one per user: tests that read windows through it take turns.
    RESOURCE_LOCK accessibility_bus)
