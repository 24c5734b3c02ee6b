# Read by cpack before it builds the package.
find_program(VOXTAL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT VOXTAL_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is needed to list the "
                        "libraries the package depends on")
endif()
