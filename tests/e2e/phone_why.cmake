# A pupil's comment from the page for phones through the real server: in the teacher's window
# and in the lesson's results file.
add_test(NAME e2e_phone_why
    COMMAND ${VOXTAL_E2E_DIR}/phone_why.sh ${VOXTAL_BIN_DIR})
set_tests_properties(e2e_phone_why PROPERTIES LABELS "e2e;nosan" TIMEOUT 180
    ENVIRONMENT "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1")
