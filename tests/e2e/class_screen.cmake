# The class screen of the real server under Xvfb: opened with F11, its QR code read from a
# screenshot, that address opened by the headless browser to vote, and the class screen's
# total read through the accessibility interface.
add_test(NAME e2e_class_screen
    COMMAND ${VOXTAL_E2E_DIR}/class_screen.sh ${VOXTAL_BIN_DIR} ${CMAKE_CURRENT_BINARY_DIR}/class_screen.png)
set_tests_properties(e2e_class_screen PROPERTIES LABELS "e2e;nosan" TIMEOUT 180
    ENVIRONMENT "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1")
