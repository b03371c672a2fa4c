# The C examples of the documents in docs/: each block marked
# `<!-- example NAME -->` is extracted at configure time (the documents are
# configure dependencies, so an edited one is extracted again by the next
# build), compiled as C11 with the project's warnings against the build tree's
# headers and library, and run as test doc_NAME; an `<!-- output NAME -->`
# block is what it must print. The wire and XML examples are checked by
# test_docs (tests/docs/docs_test.cpp).

file(GLOB _kvo_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_kvo_docs}
             ${CMAKE_SOURCE_DIR}/tests/docs/doc_blocks.py)
set(_kvo_doc_dir ${CMAKE_BINARY_DIR}/doc_examples)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/docs/doc_blocks.py ${_kvo_doc_dir} ${_kvo_docs}
  OUTPUT_VARIABLE _kvo_doc_examples RESULT_VARIABLE _kvo_rc ERROR_VARIABLE _kvo_err)
if(NOT _kvo_rc EQUAL 0)
  message(FATAL_ERROR "document examples: ${_kvo_err}")
endif()

foreach(name ${_kvo_doc_examples})
  add_executable(doc_${name} ${_kvo_doc_dir}/${name}.c)
  set_target_properties(doc_${name} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(doc_${name} PRIVATE ${KVO_WARNINGS})
  target_link_libraries(doc_${name} PRIVATE kvo_comm ozm_runtime)
  # A sanitized library needs the sanitizers' C++ runtime parts (clang's
  # function-type check among them), which only the C++ driver links.
  if(KVO_SANITIZE)
    set_target_properties(doc_${name} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
  set(_expected "")
  if(EXISTS ${_kvo_doc_dir}/${name}.out)
    set(_expected ${_kvo_doc_dir}/${name}.out)
  endif()
  add_test(NAME doc_${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/docs/run_example.py $<TARGET_FILE:doc_${name}>
            ${_expected})
endforeach()
