# Helpers shared by every folder.

set(KESTRO_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(KESTRO_WERROR)
  list(APPEND KESTRO_WARNINGS -Werror)
endif()

# Headers that nearly every file includes, compiled once a library and once a
# folder of tests instead of once a file: reading them is most of a file's
# compile time. CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them (to see
# that each file names what it uses).
set(KESTRO_PCH_HEADERS
  <algorithm> <functional> <memory> <optional>
  <QByteArray> <QDir> <QFile> <QHash> <QList> <QObject> <QPointer> <QRegularExpression>
  <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <qcoro/qcorotask.h> <nlohmann/json.hpp>)
set(KESTRO_TEST_PCH_HEADERS ${KESTRO_PCH_HEADERS} <QTest> <QSignalSpy> <QTemporaryDir>)
# Fewer files than these (a library's, a folder's tests): compiling the header
# costs more than it saves.
set(KESTRO_PCH_MIN_FILES 5)
set(KESTRO_PCH_MIN_TESTS 4)

# Adds every child folder of the current one that has its own CMakeLists.txt.
macro(kestro_add_subdirs)
  file(GLOB _kestro_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _kestro_children)
  foreach(_child ${_kestro_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# kestro_add_library(NAME target [FOLDERS sub...] [SOURCES extra...] DEPS libs...)
# Takes every .cpp/.h of the current folder and of the FOLDERS named (other
# sub-folders are libraries of their own), and any extra sources.
function(kestro_add_library)
  cmake_parse_arguments(KL "" "NAME" "FOLDERS;SOURCES;DEPS" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(_folder ${KL_FOLDERS})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/*.h)
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  add_library(${KL_NAME} STATIC ${_srcs} ${KL_SOURCES})
  target_compile_options(${KL_NAME} PRIVATE ${KESTRO_WARNINGS})
  target_link_libraries(${KL_NAME} PUBLIC ${KL_DEPS})
  list(FILTER _srcs INCLUDE REGEX "\\.cpp$")
  list(LENGTH _srcs _count)
  if(_count GREATER_EQUAL KESTRO_PCH_MIN_FILES)
    target_precompile_headers(${KL_NAME} PRIVATE ${KESTRO_PCH_HEADERS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KESTRO_ALL_LIBS ${KL_NAME})
endfunction()

# Gives a test the COST that KESTRO_TEST_COSTS (NAME=seconds...) names for it,
# and one of the processors that scripts/test.sh hands out (RESOURCE_GROUPS
# cpus:1) unless KESTRO_WAITING_TESTS names it. Without a resource file (plain
# ctest -j N) CTest ignores the processors.
function(kestro_test_schedule name)
  foreach(_entry ${KESTRO_TEST_COSTS})
    if(_entry MATCHES "^${name}=([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT name IN_LIST KESTRO_WAITING_TESTS)
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "cpus:1")
  endif()
endfunction()

# kestro_add_test(NAME tst_x SOURCES a.cpp... LIBS libs... [ENV K=V...] [TIMEOUT s] [LABELS extra...])
# A QtTest executable registered with CTest, labelled by its folder under tests/.
function(kestro_add_test)
  cmake_parse_arguments(KT "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${KT_NAME} ${KT_SOURCES})
  target_compile_options(${KT_NAME} PRIVATE ${KESTRO_WARNINGS})
  target_link_libraries(${KT_NAME} PRIVATE Qt6::Test ${KT_LIBS})
  add_test(NAME ${KT_NAME} COMMAND ${KT_NAME})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" _label "${_rel}")
  if(NOT KT_TIMEOUT)
    set(KT_TIMEOUT 300)
  endif()
  set_tests_properties(${KT_NAME} PROPERTIES
    LABELS "${_label};${KT_LABELS}"
    TIMEOUT ${KT_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRO_SOURCE_DIR=${CMAKE_SOURCE_DIR};${KT_ENV}")
  kestro_test_schedule(${KT_NAME})
endfunction()

# kestro_add_tests(LIBS libs... [SOURCES shared...] [ENV K=V...] [TIMEOUT s])
# Every tst_*.cpp of the current folder becomes its own test executable. They
# have the same flags, so the first one's precompiled header serves them all
# (a test given flags of its own later fails with -Winvalid-pch, not silently).
function(kestro_add_tests)
  cmake_parse_arguments(KTS "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  list(SORT _tests)
  list(LENGTH _tests _count)
  set(_pch_owner "")
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    kestro_add_test(NAME ${_name} SOURCES ${_t} ${KTS_SOURCES} LIBS ${KTS_LIBS} ENV ${KTS_ENV} TIMEOUT ${KTS_TIMEOUT})
    if(_count LESS KESTRO_PCH_MIN_TESTS)
      continue()
    endif()
    # A test's own moc file is included by its .cpp; this one is empty.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${_name}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    if(_pch_owner)
      target_precompile_headers(${_name} REUSE_FROM ${_pch_owner})
    else()
      target_precompile_headers(${_name} PRIVATE ${KESTRO_TEST_PCH_HEADERS})
      set(_pch_owner ${_name})
    endif()
  endforeach()
endfunction()

# kestro_add_xvfb_test(NAME tst_x [EXECUTABLE target] [SOURCES a.cpp...] [LIBS libs...]
#                      [SCREEN WxH] [TIMEOUT s] [ENV K=V...] [WRAP command...])
# A test on a real X server of its own. Without EXECUTABLE, builds NAME from
# SOURCES; with it, runs that target again (another zone, say). WRAP runs
# between the X server's start and the test (dbus-run-session --). Each test
# has a server of its own (tests/support/xvfb_run.sh), so they run side by side.
find_program(XVFB Xvfb REQUIRED)
function(kestro_add_xvfb_test)
  cmake_parse_arguments(KX "" "NAME;EXECUTABLE;SCREEN;TIMEOUT" "SOURCES;LIBS;ENV;WRAP" ${ARGN})
  if(NOT KX_EXECUTABLE)
    set(KX_EXECUTABLE ${KX_NAME})
    add_executable(${KX_EXECUTABLE} ${KX_SOURCES})
    target_compile_options(${KX_EXECUTABLE} PRIVATE ${KESTRO_WARNINGS})
    target_link_libraries(${KX_EXECUTABLE} PRIVATE Qt6::Test ${KX_LIBS})
  endif()
  if(NOT KX_SCREEN)
    set(KX_SCREEN 1280x1024)
  endif()
  if(NOT KX_TIMEOUT)
    set(KX_TIMEOUT 120)
  endif()
  add_test(NAME ${KX_NAME} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/xvfb_run.sh ${KX_SCREEN}x24 ${KX_WRAP}
    $<TARGET_FILE:${KX_EXECUTABLE}>)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" _label "${_rel}")
  set_tests_properties(${KX_NAME} PROPERTIES
    LABELS ${_label}
    TIMEOUT ${KX_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;KESTRO_SOURCE_DIR=${CMAKE_SOURCE_DIR};${KX_ENV}")
  kestro_test_schedule(${KX_NAME})
endfunction()
