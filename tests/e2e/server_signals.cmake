# The real server and client ended by SIGTERM, SIGHUP and SIGINT (the lesson's history row and
# results file written, status 0, also under a vote flood), with an unwritable history (the
# lesson in the unsaved lessons, status 1), and under a file-size limit.
add_test(NAME e2e_server_signals
    COMMAND ${VOXTAL_E2E_DIR}/server_signals.sh ${VOXTAL_BIN_DIR})
set_tests_properties(e2e_server_signals PROPERTIES LABELS "e2e;nosan" TIMEOUT 120)
