# Real-host tests of the file and clipboard commands (included from
# tests/host/CMakeLists.txt).
set(_files_host_libs desktop_clipboard desktop_file_actions shell_clipboard shell_opener shell_save_dialog
    GTest::gtest)

add_executable(clipboard_host_test ${CMAKE_CURRENT_LIST_DIR}/clipboard_host_test.cpp)
target_link_libraries(clipboard_host_test PRIVATE ${_files_host_libs})
add_test(NAME clipboard_host COMMAND clipboard_host_test)
set_tests_properties(clipboard_host PROPERTIES LABELS host TIMEOUT 120 RESOURCE_LOCK x_clipboard)

add_executable(save_dialog_host_test ${CMAKE_CURRENT_LIST_DIR}/save_dialog_host_test.cpp)
target_link_libraries(save_dialog_host_test PRIVATE ${_files_host_libs})
add_test(NAME save_dialog_host COMMAND save_dialog_host_test)
set_tests_properties(save_dialog_host PROPERTIES LABELS host TIMEOUT 120)

add_executable(files_opener_host_test ${CMAKE_CURRENT_LIST_DIR}/files_opener_host_test.cpp)
target_link_libraries(files_opener_host_test PRIVATE ${_files_host_libs})
add_test(NAME files_opener_host COMMAND files_opener_host_test)
set_tests_properties(files_opener_host PROPERTIES LABELS host TIMEOUT 120)
