# The web pages of the real server with Language=en in headless Chromium: English texts and
# lang="en" on "/", its thank-you page and the page for phones; the votes are counted.
add_test(NAME e2e_english_pages
    COMMAND ${VOXTAL_E2E_DIR}/english_pages.sh ${VOXTAL_BIN_DIR})
set_tests_properties(e2e_english_pages PROPERTIES LABELS "e2e;nosan;l10n" TIMEOUT 180
    ENVIRONMENT "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1")
