# RunCommand: a command line run through the interpreter in a pseudo
# terminal, its output drawn by libvterm's state layer into the video memory.
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/run_command.cpp)
# Private: no header of ours includes libvterm's, and its compile flags
# (_XOPEN_SOURCE) are not for the layers above.
target_link_libraries(platform PRIVATE PkgConfig::VTERM util)

# A stand-in interpreter for the tests: it acts out the line it is given.
add_executable(run_command_child ${CMAKE_CURRENT_LIST_DIR}/testing/run_command_child.cpp)

# RunCommand on the real terminal, driven by the tests through tmux.
add_executable(run_command_demo ${CMAKE_CURRENT_LIST_DIR}/testing/run_command_demo.cpp)
target_link_libraries(run_command_demo PRIVATE platform)

add_executable(run_command_tests ${CMAKE_CURRENT_LIST_DIR}/run_command_tests.cpp)
target_link_libraries(run_command_tests PRIVATE platform zk_test_support GTest::gtest_main)
target_compile_definitions(run_command_tests PRIVATE
  ZK_TEST_CHILD="$<TARGET_FILE:run_command_child>"
  ZK_RUN_COMMAND_DEMO="$<TARGET_FILE:run_command_demo>"
  ZK_BUNDLED_COMMAND="${ZK_LIBEXEC_DIR}/command")
add_dependencies(run_command_tests run_command_child run_command_demo)
# The bundled interpreter is not a dependency: its tests skip until it has
# been built (a full build builds it).
zk_discover_tests(run_command_tests)
