# rosidl_generate_packages(ROOTS <dir>... [SEARCH_ROOTS <dir>...] OUTPUT_DIR <dir>)
#
# Finds every interface package under ROOTS (a folder holding msg/, srv/ or action/), works out
# from the field types which packages each one uses, and for each package, in dependency order:
#   - runs the generator at build time (headers under OUTPUT_DIR/include, sources under src),
#   - builds lib<pkg>__rosidl_typesupport_fastrtps_cpp.so (structs' CDR code, registers the
#     type supports) and lib<pkg>__rosidl_typesupport_introspection_cpp.so (field metadata),
#     both into TESSARYN_PLUGIN_DIR, where the plug-in's preloader opens them by name,
#   - defines the target <pkg> (alias <pkg>::<pkg>): headers plus the fastrtps library, and the
#     package's hand-written headers when it has an include/ folder.
# SEARCH_ROOTS hold packages that ROOTS' packages may use but that are built elsewhere.
set(ROSIDL_GENERATOR_DIR ${CMAKE_CURRENT_LIST_DIR}/../rosidl_generator)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(rosidl_generate_packages)
  cmake_parse_arguments(G "" "OUTPUT_DIR" "ROOTS;SEARCH_ROOTS" ${ARGN})
  set(root_args)
  foreach(root IN LISTS G_ROOTS G_SEARCH_ROOTS)
    list(APPEND root_args --root ${root})
  endforeach()
  set(generate_root_args)
  foreach(root IN LISTS G_ROOTS)
    list(APPEND generate_root_args --generate-root ${root})
    # Re-run this step when definition files come or go.
    file(GLOB_RECURSE defs CONFIGURE_DEPENDS ${root}/*.msg ${root}/*.srv ${root}/*.action)
  endforeach()
  file(GLOB generator_sources CONFIGURE_DEPENDS ${ROSIDL_GENERATOR_DIR}/rosidl_generator/*.py)

  set(listing ${G_OUTPUT_DIR}/packages.cmake)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${ROSIDL_GENERATOR_DIR}
            ${Python3_EXECUTABLE} -m rosidl_generator cmake ${root_args} ${generate_root_args} --out ${listing}
    RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Interface definitions are invalid:\n${error}")
  endif()
  include(${listing})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${generator_sources})

  foreach(pkg IN LISTS ROSIDL_PACKAGES)
    set(dep_files)
    foreach(dep IN LISTS ROSIDL_${pkg}_DEPENDENCIES)
      if(DEFINED ROSIDL_${dep}_FILES)
        list(APPEND dep_files ${ROSIDL_${dep}_FILES})
      endif()
    endforeach()
    set(headers)
    foreach(h IN LISTS ROSIDL_${pkg}_HEADERS)
      list(APPEND headers ${G_OUTPUT_DIR}/include/${h})
    endforeach()
    set(sources)
    foreach(s IN LISTS ROSIDL_${pkg}_SOURCES)
      list(APPEND sources ${G_OUTPUT_DIR}/src/${s})
    endforeach()
    set(introspection ${G_OUTPUT_DIR}/src/${ROSIDL_${pkg}_INTROSPECTION_SOURCE})
    set(stamp ${G_OUTPUT_DIR}/${pkg}.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      BYPRODUCTS ${headers} ${sources} ${introspection}
      COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${ROSIDL_GENERATOR_DIR}
              ${Python3_EXECUTABLE} -m rosidl_generator generate ${root_args} --package ${pkg} --out ${G_OUTPUT_DIR}
      DEPENDS ${ROSIDL_${pkg}_FILES} ${dep_files} ${generator_sources}
      COMMENT "Generating interfaces of ${pkg}"
      VERBATIM)
    add_custom_target(${pkg}__rosidl_generate DEPENDS ${stamp})
    # Generated headers include those of the packages this one uses: generate those first,
    # so that nothing compiles against a header that is not written yet.
    foreach(dep IN LISTS ROSIDL_${pkg}_DEPENDENCIES)
      if(TARGET ${dep}__rosidl_generate)
        add_dependencies(${pkg}__rosidl_generate ${dep}__rosidl_generate)
      endif()
    endforeach()

    set(fastrtps ${pkg}__rosidl_typesupport_fastrtps_cpp)
    add_library(${fastrtps} SHARED ${sources})
    add_dependencies(${fastrtps} ${pkg}__rosidl_generate)
    target_include_directories(${fastrtps} PUBLIC $<BUILD_INTERFACE:${G_OUTPUT_DIR}/include>)
    target_link_libraries(${fastrtps} PUBLIC rosidl_runtime_cpp)
    foreach(dep IN LISTS ROSIDL_${pkg}_DEPENDENCIES)
      target_link_libraries(${fastrtps} PUBLIC ${dep}__rosidl_typesupport_fastrtps_cpp)
    endforeach()
    set_target_properties(${fastrtps} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TESSARYN_PLUGIN_DIR})
    tessaryn_warnings(${fastrtps})
    # One file per interface, all parsing the same headers: compiled in batches.
    tessaryn_unity_build(${fastrtps})

    set(intro ${pkg}__rosidl_typesupport_introspection_cpp)
    add_library(${intro} SHARED ${introspection})
    add_dependencies(${intro} ${pkg}__rosidl_generate)
    # Needs the structs' headers only, not their code.
    target_include_directories(${intro} PRIVATE $<TARGET_PROPERTY:${fastrtps},INTERFACE_INCLUDE_DIRECTORIES>)
    set_target_properties(${intro} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TESSARYN_PLUGIN_DIR})
    tessaryn_warnings(${intro})

    # Every program that loads the plug-in needs both libraries, though nothing links them.
    set_property(GLOBAL APPEND PROPERTY TESSARYN_TYPESUPPORT_LIBRARIES ${fastrtps} ${intro})

    add_library(${pkg} INTERFACE)
    target_link_libraries(${pkg} INTERFACE ${fastrtps})
    # Hand-written headers that a package ships beside its messages (<pkg>/include).
    if(EXISTS ${ROSIDL_${pkg}_DIR}/include)
      target_include_directories(${pkg} INTERFACE ${ROSIDL_${pkg}_DIR}/include)
    endif()
    add_library(${pkg}::${pkg} ALIAS ${pkg})
  endforeach()
  set(ROSIDL_PACKAGES ${ROSIDL_PACKAGES} PARENT_SCOPE)
endfunction()
