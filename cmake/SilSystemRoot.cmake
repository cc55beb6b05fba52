# The Windows folder of the library ("system root"): the environment variable
# SystemRoot when set, otherwise this build-time default inside the install
# prefix, which `cmake --install` lays out.
set(SIL_DEFAULT_SYSTEM_ROOT "${CMAKE_INSTALL_PREFIX}/windows" CACHE PATH
    "System root used when the SystemRoot environment variable is not set")
