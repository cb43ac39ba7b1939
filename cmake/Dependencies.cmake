# Every dependency comes from Debian's packages (scripts/setup installs them)
# or from the pinned npm packages in deps/.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(TBB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)
find_package(benchmark QUIET)
find_program(NODE_PROGRAM node)
find_program(GHC_PROGRAM ghc REQUIRED)

# The compiler generation the system is built against: the installed GHC's.
execute_process(COMMAND ${GHC_PROGRAM} --numeric-version
  OUTPUT_VARIABLE TESSEL_GHC_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
add_compile_definitions(TESSEL_GHC_VERSION="${TESSEL_GHC_VERSION}")
# Its base library as its own (global) package database registers it: what a
# project's compiler must have too.
execute_process(COMMAND ${GHC_PROGRAM} --print-libdir
  OUTPUT_VARIABLE TESSEL_GHC_LIBDIR OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(GLOB TESSEL_BASE_CONF "${TESSEL_GHC_LIBDIR}/package.conf.d/base-[0-9]*.conf")
list(LENGTH TESSEL_BASE_CONF TESSEL_BASE_CONFS)
if(NOT TESSEL_BASE_CONFS EQUAL 1)
  message(FATAL_ERROR "No one base in ${TESSEL_GHC_LIBDIR}/package.conf.d: ${TESSEL_BASE_CONF}")
endif()
file(STRINGS ${TESSEL_BASE_CONF} TESSEL_BASE_VERSION REGEX "^version:")
file(STRINGS ${TESSEL_BASE_CONF} TESSEL_BASE_ABI REGEX "^abi:")
string(REGEX REPLACE "^version:[ \t]*" "" TESSEL_BASE_VERSION "${TESSEL_BASE_VERSION}")
string(REGEX REPLACE "^abi:[ \t]*" "" TESSEL_BASE_ABI "${TESSEL_BASE_ABI}")
# (Defined for the one source that checks it: src/CMakeLists.txt.)
