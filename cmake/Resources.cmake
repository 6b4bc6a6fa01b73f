# Files the program expects beside its executables. The default signature list
# FileSetting.txt is generated from the readable table src/raw/default_signatures.tsv
# by a small program that writes each row through the signature form's conversion.

add_executable(make_signature_list ${CMAKE_SOURCE_DIR}/tools/signatures/make_signature_list.cpp)
target_compile_options(make_signature_list PRIVATE ${KELVARA_WARNINGS})
target_link_libraries(make_signature_list PRIVATE kelvara_core)

set(KELVARA_SIGNATURE_TABLE ${CMAKE_SOURCE_DIR}/src/raw/default_signatures.tsv)
set(KELVARA_DEFAULT_LIST ${CMAKE_BINARY_DIR}/FileSetting.txt)
set(KELVARA_TEST_DEFAULT_LIST ${CMAKE_BINARY_DIR}/tests/FileSetting.txt)

add_custom_command(
  OUTPUT ${KELVARA_DEFAULT_LIST} ${KELVARA_TEST_DEFAULT_LIST}
  COMMAND make_signature_list ${KELVARA_SIGNATURE_TABLE} ${KELVARA_DEFAULT_LIST}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests
  COMMAND ${CMAKE_COMMAND} -E copy ${KELVARA_DEFAULT_LIST} ${KELVARA_TEST_DEFAULT_LIST}
  DEPENDS make_signature_list ${KELVARA_SIGNATURE_TABLE}
  COMMENT "Generating the default signature list FileSetting.txt"
  VERBATIM)
add_custom_target(kelvara_resources ALL DEPENDS ${KELVARA_DEFAULT_LIST} ${KELVARA_TEST_DEFAULT_LIST})
# The command line (and through it the tests) finds the list beside itself.
add_dependencies(kelvara-cli kelvara_resources)

# The manual: one HTML page made from the user guide in README.md, with its pictures,
# beside the programs (Help opens it).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KELVARA_MANUAL ${CMAKE_BINARY_DIR}/manual.html)
file(GLOB KELVARA_SCREENSHOTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/screenshots/*.png)
add_custom_command(
  OUTPUT ${KELVARA_MANUAL}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/manual/make_manual.py ${CMAKE_SOURCE_DIR}/README.md ${KELVARA_MANUAL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs/screenshots
  COMMAND ${CMAKE_COMMAND} -E copy ${KELVARA_SCREENSHOTS} ${CMAKE_BINARY_DIR}/docs/screenshots
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/tools/manual/make_manual.py ${KELVARA_SCREENSHOTS}
  COMMENT "Making the manual from README.md"
  VERBATIM)
add_custom_target(kelvara_manual ALL DEPENDS ${KELVARA_MANUAL})

# Install: the programs with the default list beside them (they look for it there), the
# manual with its pictures, and the desktop entry with its icon.
include(GNUInstallDirs)
install(TARGETS kelvara-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELVARA_DEFAULT_LIST} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELVARA_MANUAL} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvara)
install(FILES ${KELVARA_SCREENSHOTS} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvara/docs/screenshots)
if(KELVARA_GUI)
  add_dependencies(kelvara kelvara_resources kelvara_manual)
  install(TARGETS kelvara RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/data/kelvara.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/data/kelvara.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
