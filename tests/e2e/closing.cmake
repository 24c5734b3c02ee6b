# Closing the vote in the real server while a phone in headless Chromium has the page open.
add_test(NAME e2e_closing_vote
    COMMAND ${VOXTAL_E2E_DIR}/closing_vote.sh ${VOXTAL_BIN_DIR})
set_tests_properties(e2e_closing_vote PROPERTIES LABELS "e2e;nosan" TIMEOUT 180
    ENVIRONMENT "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1")
