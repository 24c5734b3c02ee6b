# A second start of the real server with the same vote port ends at once with status 0 and the
# running copy keeps counting; a socket left by a killed copy is taken over.
add_test(NAME e2e_server_second_copy
    COMMAND ${VOXTAL_E2E_DIR}/server_second_copy.sh ${VOXTAL_BIN_DIR})
set_tests_properties(e2e_server_second_copy PROPERTIES LABELS "e2e;nosan" TIMEOUT 120)
