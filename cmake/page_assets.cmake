# Embedding the page folder: muralto_embed_page(target ROOT dir PREFIX sym [EXTRA_FILES /page/path=file ...])
# makes a static library holding the generated table of that folder (muralto::embedded_asset_table()).
# The generator runs only when a page file (or the generator) changes.
enable_language(ASM)

function(muralto_embed_page target)
  cmake_parse_arguments(ARG "" "ROOT;PREFIX" "EXTRA_FILES" ${ARGN})
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS "${ARG_ROOT}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(args --out-dir "${out}" --root "${ARG_ROOT}" --symbol-prefix "${ARG_PREFIX}")
  set(deps ${page_files})
  foreach(pair IN LISTS ARG_EXTRA_FILES)
    string(FIND "${pair}" "=" eq)
    if(eq LESS 1)
      message(FATAL_ERROR "page extra file wants /page/path=file, got '${pair}'")
    endif()
    math(EXPR after "${eq} + 1")
    string(SUBSTRING "${pair}" ${after} -1 fs_path)
    list(APPEND deps "${fs_path}")
    list(APPEND args --extra "${pair}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}/page_assets.S" "${out}/page_assets.cpp"
    COMMAND ${MURALTO_ASSET_GEN} ${args}
    DEPENDS ${deps} ${MURALTO_ASSET_GEN_DEPENDS}
    COMMENT "Embedding the page files of ${ARG_ROOT}"
    VERBATIM)
  add_library(${target} STATIC "${out}/page_assets.S" "${out}/page_assets.cpp")
  target_link_libraries(${target} PUBLIC muralto_core PRIVATE muralto_warnings)
endfunction()
