# The real server killed again and again under a flood of votes: each start restores the
# lesson its journal held.
voxtal_add_test(journal_kill_test
    SOURCES ${VOXTAL_E2E_DIR}/JournalKillTest.cpp
    LIBS voxtal_server_core
    LABELS e2e nosan)
add_dependencies(journal_kill_test VoxtalServer)
target_compile_definitions(journal_kill_test PRIVATE
    VOXTAL_SERVER_PROGRAM="$<TARGET_FILE:VoxtalServer>")
