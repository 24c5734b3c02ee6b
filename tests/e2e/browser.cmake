# The real server and a real browser (the system's Chromium, headless, driven by
# playwright-core from package.json), the server under a private X display and session bus: a click on
# the middle face of the voting page is counted by the server as a grade-4 vote.
add_test(NAME e2e_browser_vote
    COMMAND ${VOXTAL_E2E_DIR}/browser_vote.sh ${VOXTAL_BIN_DIR})
set_tests_properties(e2e_browser_vote PROPERTIES LABELS "e2e;nosan" TIMEOUT 120
    ENVIRONMENT "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1")
