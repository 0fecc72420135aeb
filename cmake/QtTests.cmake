# One QtTest program per *_test.cpp of the calling folder, each run by CTest on Qt's
# offscreen platform, so that the tests need no display.
#   rondelia_qt_tests(LIBRARIES lib... [SOURCES extra.cpp...] [INCLUDES dir...]
#                     [TARGETS out_var])
# LIBRARIES are linked to every program, SOURCES compiled into each, INCLUDES added to
# each one's include path; TARGETS names a variable that receives the programs' names.
# A program that must run inside another (a private session bus: dbus-run-session --)
# names that command in RONDELIA_TEST_RUNNER_<name>.
function(rondelia_qt_tests)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGETS" "LIBRARIES;SOURCES;INCLUDES")
    file(GLOB tests RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    set(names)
    foreach(test ${tests})
        get_filename_component(name ${test} NAME_WE)
        add_executable(${name} ${test} ${arg_SOURCES})
        target_include_directories(${name} PRIVATE ${arg_INCLUDES})
        target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} Qt6::Test)
        if(RONDELIA_TEST_RUNNER_${name})
            add_test(NAME ${name} COMMAND ${RONDELIA_TEST_RUNNER_${name}} $<TARGET_FILE:${name}>)
        else()
            add_test(NAME ${name} COMMAND ${name})
        endif()
        set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)
        list(APPEND names ${name})
    endforeach()
    if(arg_TARGETS)
        set(${arg_TARGETS} ${names} PARENT_SCOPE)
    endif()
endfunction()
