# What the C++ API refuses at compile time (views and spans of temporaries),
# each of its headers alone and the C++20 guard, and kvo_strerror from strict
# C11: tests/cpp/compile_checks.py runs the compilers against the build tree's
# headers.
add_test(NAME cpp_compile_checks
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/cpp/compile_checks.py ${CMAKE_CXX_COMPILER}
          ${CMAKE_C_COMPILER} ${CMAKE_BINARY_DIR}/cpp_compile_checks
          "$<JOIN:$<TARGET_PROPERTY:kvo_comm,INTERFACE_INCLUDE_DIRECTORIES>;$<TARGET_PROPERTY:ozm_runtime,INTERFACE_INCLUDE_DIRECTORIES>,|>")
set_tests_properties(cpp_compile_checks PROPERTIES TIMEOUT 600)
