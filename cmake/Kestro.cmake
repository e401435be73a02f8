# Helpers shared by every folder.

set(KESTRO_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(KESTRO_WERROR)
  list(APPEND KESTRO_WARNINGS -Werror)
endif()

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
  set_property(GLOBAL APPEND PROPERTY KESTRO_ALL_LIBS ${KL_NAME})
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
endfunction()

# kestro_add_tests(LIBS libs... [SOURCES shared...] [ENV K=V...] [TIMEOUT s])
# Every tst_*.cpp of the current folder becomes its own test executable.
function(kestro_add_tests)
  cmake_parse_arguments(KTS "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    kestro_add_test(NAME ${_name} SOURCES ${_t} ${KTS_SOURCES} LIBS ${KTS_LIBS} ENV ${KTS_ENV} TIMEOUT ${KTS_TIMEOUT})
  endforeach()
endfunction()

# kestro_add_xvfb_test(NAME tst_x [EXECUTABLE target] [SOURCES a.cpp...] [LIBS libs...]
#                      [SCREEN WxH] [TIMEOUT s] [ENV K=V...] [WRAP command...])
# A test on a real X server of its own. Without EXECUTABLE, builds NAME from
# SOURCES; with it, runs that target again (another zone, say). WRAP runs
# between xvfb-run and the test (dbus-run-session --).
find_program(XVFB_RUN xvfb-run REQUIRED)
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
  add_test(NAME ${KX_NAME} COMMAND ${XVFB_RUN} -a -s "-screen 0 ${KX_SCREEN}x24" ${KX_WRAP} $<TARGET_FILE:${KX_EXECUTABLE}>)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" _label "${_rel}")
  set_tests_properties(${KX_NAME} PROPERTIES
    LABELS ${_label}
    RESOURCE_LOCK xvfb # one X server at a time: xvfb-run -a picks displays racily
    TIMEOUT ${KX_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;KESTRO_SOURCE_DIR=${CMAKE_SOURCE_DIR};${KX_ENV}")
endfunction()
