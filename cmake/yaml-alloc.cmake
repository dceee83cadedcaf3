# libyaml allocates and frees a string for nearly every token and event it reads, and
# decodes its input a character at a time. Where it goes in as an archive, a copy of that
# archive calls the program's own allocation functions instead of malloc, realloc, free and
# strdup (internal/yaml/alloc.h), its scanner calls the program's decoder of UTF-8 input
# instead of libyaml's (internal/yaml/input.h), and the program links the copy. Only the
# archive's allocation functions (api.o) call those four; the scanner and the parser call
# those functions, and are pointed straight at the program's (they behave alike, for a size
# of 0 and a null too). Only the scanner calls the decoder, which stays in the copy for the
# cases the program's hands back. Shared-library builds (sanitizers, fuzzing,
# TN_STATIC_DEPS=OFF) keep libyaml as it is.
if(TN_LINK_ARCHIVES)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy (binutils) is needed to link libyaml from its archive")
  endif()
  set(TN_YAML_ARCHIVE "${CMAKE_BINARY_DIR}/libyaml/libyaml.a")
  if(NOT EXISTS "${TN_YAML_ARCHIVE}" OR "${TN_ARCHIVE_libyaml_a}" IS_NEWER_THAN "${TN_YAML_ARCHIVE}"
     OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${TN_YAML_ARCHIVE}")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/libyaml")
    execute_process(
      COMMAND "${CMAKE_OBJCOPY}" --redefine-sym malloc=tn_yaml_malloc
              --redefine-sym realloc=tn_yaml_realloc --redefine-sym free=tn_yaml_free
              --redefine-sym strdup=tn_yaml_strdup "${TN_ARCHIVE_libyaml_a}" "${TN_YAML_ARCHIVE}"
      RESULT_VARIABLE rc)
    set(direct --redefine-sym yaml_malloc=tn_yaml_malloc --redefine-sym yaml_free=tn_yaml_free
               --redefine-sym yaml_strdup=tn_yaml_strdup)
    foreach(member scanner.o parser.o)
      set(object "${CMAKE_BINARY_DIR}/libyaml/${member}")
      set(redefine ${direct})
      if(member STREQUAL "scanner.o")
        list(APPEND redefine --redefine-sym yaml_parser_update_buffer=tn_yaml_update_buffer)
      endif()
      if(rc EQUAL 0)
        execute_process(COMMAND "${CMAKE_AR}" x "${TN_YAML_ARCHIVE}" ${member}
                        WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/libyaml" RESULT_VARIABLE rc)
      endif()
      if(rc EQUAL 0)
        execute_process(COMMAND "${CMAKE_OBJCOPY}" ${redefine} "${object}" RESULT_VARIABLE rc)
      endif()
      if(rc EQUAL 0)
        execute_process(COMMAND "${CMAKE_AR}" r "${TN_YAML_ARCHIVE}" "${object}"
                        RESULT_VARIABLE rc)
      endif()
    endforeach()
    if(NOT rc EQUAL 0)
      file(REMOVE "${TN_YAML_ARCHIVE}")
      message(FATAL_ERROR "objcopy could not make ${TN_YAML_ARCHIVE} from ${TN_ARCHIVE_libyaml_a}")
    endif()
  endif()
  add_library(tn_yaml_alloc STATIC internal/yaml/alloc.cpp internal/yaml/input.cpp)
  target_include_directories(tn_yaml_alloc PUBLIC ${PROJECT_SOURCE_DIR}/internal)
  tn_warnings(tn_yaml_alloc -Wpedantic)
  # The decoder of the copy is called only from the program's, which the linker reaches
  # after the archive: it is asked for from the start.
  set_target_properties(PkgConfig::YAML PROPERTIES
                        INTERFACE_LINK_LIBRARIES "${TN_YAML_ARCHIVE};tn_yaml_alloc")
  set_property(TARGET PkgConfig::YAML APPEND PROPERTY
               INTERFACE_LINK_OPTIONS "LINKER:--undefined=yaml_parser_update_buffer")
endif()
