# The Debian package: the shipped settings file read by the settings code; the package built
# with cpack, unpacked into a scratch root and its installed server voted against; and
# lintian's verdict on it.
voxtal_add_test(package_config_test
    SOURCES ${VOXTAL_E2E_DIR}/PackageConfigTest.cpp
    LIBS voxtal_settings
    LABELS settings)
target_include_directories(package_config_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/settings)
target_compile_definitions(package_config_test PRIVATE
    VOXTAL_PACKAGE_CONFIG="${PROJECT_SOURCE_DIR}/packaging/Config.ini")

find_program(VOXTAL_DPKG_DEB dpkg-deb)
if(VOXTAL_DPKG_DEB)
    add_test(NAME e2e_package
        COMMAND ${VOXTAL_E2E_DIR}/package_install.sh ${CMAKE_BINARY_DIR})
    add_test(NAME e2e_package_lintian
        COMMAND ${VOXTAL_E2E_DIR}/package_lintian.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_package e2e_package_lintian PROPERTIES
        LABELS "e2e;nosan;package" TIMEOUT 300)
endif()
