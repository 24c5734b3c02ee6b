# The page for phones of the real server in headless Chromium with a phone's profile, the
# server under a private X display and session bus: one counted vote per phone.
add_test(NAME e2e_phone_vote
    COMMAND ${VOXTAL_E2E_DIR}/phone_vote.sh ${VOXTAL_BIN_DIR})
set_tests_properties(e2e_phone_vote PROPERTIES LABELS "e2e;nosan" TIMEOUT 180
    ENVIRONMENT "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1")
