# Adds every listed folder that has a CMakeLists.txt, and, for a folder whose
# own CMakeLists.txt calls holvar_add_children(), its children likewise.
function(holvar_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

function(holvar_add_children)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# holvar_layer(target): the target, and whatever links it, reaches the
# headers of the target's folder as "folder/name.h". src/ itself is on no
# include path, so a folder reaches another only by linking its library.
function(holvar_layer target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# The Qt and standard headers most tests include, parsed once for all of
# them: a third of each test's compile time. QTest stays out of it, since its
# macros differ from one test program to the next. A test that links no Qt
# GUI (CORE) gets the Qt Core part alone.
function(holvar_test_pch target core)
  if(NOT HOLVAR_PCH)
    return()
  endif()
  set(pch holvar_test_pch)
  if(core)
    set(pch holvar_test_pch_core)
  endif()
  if(NOT TARGET ${pch})
    set(headers
      <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QMap> <QtCore/QHash>
      <QtCore/QTimer> <QtCore/QFile> <QtCore/QDir> <QtCore/QTemporaryDir> <QtCore/QSettings>
      <QtCore/QProcess> <QtCore/QRegularExpression> <QtCore/QVariant>
      <array> <deque> <functional> <memory> <optional> <vector>)
    add_library(${pch} OBJECT ${PROJECT_SOURCE_DIR}/cmake/testpch.cpp)
    set_target_properties(${pch} PROPERTIES AUTOMOC OFF)
    if(core)
      target_link_libraries(${pch} PRIVATE Qt6::Core)
    else()
      target_link_libraries(${pch} PRIVATE Qt6::Widgets)
      list(APPEND headers
        <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QLabel>
        <QtWidgets/QPushButton> <QtWidgets/QLineEdit> <QtWidgets/QCheckBox> <QtWidgets/QMainWindow>
        <QtWidgets/QMenu> <QtWidgets/QTableView> <QtWidgets/QBoxLayout>)
    endif()
    target_precompile_headers(${pch} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
  # The tests include their own moc output; the generated file that gathers
  # the rest is empty and would only pay for loading the header.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# holvar_add_test(NAME name SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...] [BOARD] [CORE])
# One QTest executable, run headless with the sanitizers' findings fatal.
# BOARD: the test talks to a virtual board; such tests take turns, so two
# emulators never starve each other of the CPU. CORE: it links no Qt GUI.
function(holvar_add_test)
  cmake_parse_arguments(T "BOARD;CORE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  qt_add_executable(${T_NAME} ${T_SOURCES})
  holvar_test_pch(${T_NAME} "${T_CORE}")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # QTest's own watchdog gets the program's time-out: on a busy machine Qt
  # 6.4's was seen to end a program at 5 minutes of its total time, in a
  # function that had run 84 s.
  math(EXPR watchdog_ms "${T_TIMEOUT} * 1000")
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOLVAR_BIN_DIR=${CMAKE_BINARY_DIR}/bin;HOLVAR_SOURCE_DIR=${PROJECT_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;QTEST_FUNCTION_TIMEOUT=${watchdog_ms}")
  if(T_BOARD)
    # holvar-cli run by such a test waits 1 s for a byte, as the in-process
    # rigs do (kPatientTimeoutTicks): a busy machine may keep the board waiting.
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK virtual_board)
    set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT HOLVAR_TEST_TIMEOUT_TICKS=50)
  endif()
endfunction()

# holvar_add_bench(NAME name SOURCES ... [SUPPORT file.cpp ...] [LIBS ...] [DEPENDS ...])
# A benchmark: run by hand, prints figures, never a ctest test. SUPPORT names
# the files of tests/support it uses; they come from its library, which is
# built with the tests off too, so the test build compiles them once.
function(holvar_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;SUPPORT;LIBS;DEPENDS" ${ARGN})
  qt_add_executable(${B_NAME} ${B_SOURCES})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(B_SUPPORT)
    target_link_libraries(${B_NAME} PRIVATE holvar_testsupport)
  endif()
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS})
  if(B_DEPENDS)
    add_dependencies(${B_NAME} ${B_DEPENDS})
  endif()
endfunction()
