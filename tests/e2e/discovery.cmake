# Two simulated computers (network namespaces joined by a virtual cable, each with its own
# system bus and mDNS daemon): the real client with the packaged settings finds the real server
# by itself, shows its address and votes to it with one click.
add_test(NAME e2e_discovery_vote
    COMMAND ${VOXTAL_E2E_DIR}/discovery_vote.sh ${VOXTAL_BIN_DIR})
set_tests_properties(e2e_discovery_vote PROPERTIES LABELS "e2e;nosan;discovery" TIMEOUT 120
    SKIP_RETURN_CODE 77
    # The accessibility bus is one per user: tests that read windows through it take turns.
    RESOURCE_LOCK accessibility_bus)
