# Tests that need more than one GoogleTest binary per directory: the packaged
# library (installed and used by C11 and C++20 clients; what the library file exports,
# imports and carries) and loading and unloading the library in a process that
# does not link it.

set(_kvo_sanitize_flags "")
set(_kvo_check_flags "")
if(KVO_SANITIZE)
  string(REPLACE ";" "," _san "${KVO_SANITIZE}")
  set(_kvo_sanitize_flags "-fsanitize=${_san} -fno-omit-frame-pointer")
  set(_kvo_check_flags --sanitized)
endif()

add_test(NAME install_client
  COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/install_client.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/install-test ${CMAKE_SOURCE_DIR} ${CMAKE_C_COMPILER}
          ${CMAKE_INSTALL_LIBDIR} "${_kvo_sanitize_flags}" ${CMAKE_CXX_COMPILER})
set_tests_properties(install_client PROPERTIES TIMEOUT 300)

add_test(NAME library_file
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/packaging/check_library.py
          $<TARGET_FILE:kvo_comm> ${CMAKE_SOURCE_DIR}/tests/data/expected-symbols.txt
          ${KVO_GEN}/exports.txt ${CMAKE_SOURCE_DIR}/gen ${_kvo_check_flags})

# Linking the library would load it before main; this binary only dlopens it.
add_executable(test_bundle_load ${CMAKE_SOURCE_DIR}/tests/bundle/load/load_test.cpp)
target_compile_options(test_bundle_load PRIVATE ${KVO_WARNINGS})
target_link_libraries(test_bundle_load PRIVATE ozm_runtime GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(test_bundle_load PRIVATE KVO_LIB_FILE="$<TARGET_FILE:kvo_comm>")
add_dependencies(test_bundle_load kvo_comm)
add_test(NAME bundle_load COMMAND test_bundle_load)
