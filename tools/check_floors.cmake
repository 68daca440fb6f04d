# Fails the build when a source file includes a header of a floor above its
# own. Run by the qa_floors target on every build (cmake -P, SOURCE_DIR set).
#
#   core/                                       ground: includes nothing of ours
#   platform/                                   on core/
#   gateway/                                    on core/ and platform/
#   lifecycle/ providers/ skills/ dashboard/    on gateway/ (and below)
#   app/                                        top: may include every floor
#
# Subsystems stand side by side and include each other only where a line of
# QA_LATERAL below allows it ("<folder> <included folder>").
cmake_minimum_required(VERSION 3.25)
set(QA_LATERAL "")

set(floor_core 0)
set(floor_platform 1)
set(floor_gateway 2)
set(floor_lifecycle 3)
set(floor_providers 3)
set(floor_skills 3)
set(floor_dashboard 3)
set(floor_app 4)
# Include prefixes (qa/<prefix>/...) and the folder that owns them; a header
# straight in qa/ is the ground's.
set(owner_app app)
set(owner_gateway gateway)
set(owner_platform platform)
set(owner_ui platform)
set(owner_lifecycle lifecycle)
set(owner_providers providers)
set(owner_skills skills)
set(owner_dashboard dashboard)

set(problems "")
foreach(folder core platform gateway lifecycle providers skills dashboard)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]qa/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^<\"]*[<\"]qa/([^>\"]*)[>\"].*$" "\\1" header "${line}")
      if(header MATCHES "^([^/]+)/")
        set(prefix ${CMAKE_MATCH_1})
        set(owner ${owner_${prefix}})
        if(NOT owner)
          list(APPEND problems "${file}: qa/${header} belongs to no floor")
          continue()
        endif()
      else()
        set(owner core)
      endif()
      if(owner STREQUAL folder)
        continue()
      endif()
      if(folder STREQUAL "core")
        list(APPEND problems "${file}: the ground includes qa/${header}")
      elseif(floor_${owner} GREATER floor_${folder})
        list(APPEND problems "${file}: qa/${header} is a floor above ${folder}/")
      elseif(floor_${owner} EQUAL floor_${folder} AND NOT "${folder} ${owner}" IN_LIST QA_LATERAL)
        list(APPEND problems "${file}: ${folder}/ may not include its neighbour's qa/${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes that break the floors:\n  ${text}")
endif()
