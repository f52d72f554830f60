# The Windows build's tests (included by CMakeLists.txt): those that call
# no POSIX (ZAROZUV_SHARED_TESTS), as they are, and the Windows host's own,
# end to end (driver/windows_test.cc). The tests of forks, traced runs, mounts and
# other users stay with the POSIX hosts; so do those that apply --diff's
# output with patch and git, and the assemblers' test.
add_executable(zarozuv_tests
  ${ZAROZUV_SHARED_TESTS}
  driver/test_support_win32.cc
  driver/windows_test.cc
)
# As the program, with no DLL but the system's, which wine finds without
# a path to mingw's own. GoogleTest's visibility attributes, which mingw
# does not take, are warned of again at the link (its headers are system
# headers only to the compiler).
target_link_options(zarozuv_tests PRIVATE -static -Wno-attributes)
target_link_libraries(zarozuv_tests PRIVATE advapi32)

# Wine gives a program a console, through which Ctrl-C reaches it, only on
# a terminal: the test of Ctrl-C runs once more on one that script(1) makes.
find_program(ZAROZUV_SCRIPT script)
if(ZAROZUV_SCRIPT AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  add_test(NAME Windows.CtrlCThroughATerminal
           COMMAND ${ZAROZUV_SCRIPT} -qec
                   "${emulator} $<TARGET_FILE:zarozuv_tests> --gtest_filter=Windows.CtrlCEndsTheRunWith255"
                   /dev/null)
  set_tests_properties(Windows.CtrlCThroughATerminal PROPERTIES
                       ENVIRONMENT ZAROZUV_CONSOLE_GIVEN=1 TIMEOUT 120)
endif()
