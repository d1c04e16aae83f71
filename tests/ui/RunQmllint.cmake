# SPDX-License-Identifier: MIT
# Runs qmllint over QML files and fails on any warning it reports. CTest runs it as
#   cmake -D QMLLINT=<qmllint> -D IMPORT_PATHS=<dirs> -D RESOURCES=<.qrc files> -D FILES=<files>
#         -P RunQmllint.cmake
# with each value a CMake list. The resources map a module's files to their place in it, so that
# a file sees its own module's types and singletons as the engine does.
set(arguments)
foreach(path IN LISTS IMPORT_PATHS)
    list(APPEND arguments -I ${path})
endforeach()
foreach(resource IN LISTS RESOURCES)
    list(APPEND arguments --resource ${resource})
endforeach()
execute_process(COMMAND ${QMLLINT} ${arguments} ${FILES} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "qmllint reported warnings (status ${status})")
endif()
