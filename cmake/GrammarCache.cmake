# A folder of generated files shared by every build on the machine, one subfolder per key: the
# normalization grammars, which take the longest chain of the build to make and change far less
# often than the code around them.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_default_grammar_cache "$ENV{XDG_CACHE_HOME}/corvane/grammars")
elseif(DEFINED ENV{HOME})
  set(_default_grammar_cache "$ENV{HOME}/.cache/corvane/grammars")
else()
  set(_default_grammar_cache "")
endif()
set(CORVANE_GRAMMAR_CACHE "${_default_grammar_cache}" CACHE PATH
    "Folder where generated normalization grammars are kept for reuse (empty: always build them)")

# corvane_grammar_cache_key(<out> INPUTS <files>... TEXTS <texts>...)
# The SHA-256 of the inputs' contents (in the order given) and the texts. Every input becomes a
# dependency of the configuration, so that changing one configures again and yields a new key.
function(corvane_grammar_cache_key out)
  cmake_parse_arguments(ARG "" "" "INPUTS;TEXTS" ${ARGN})
  set(_summary "")
  foreach(input IN LISTS ARG_INPUTS)
    file(SHA256 ${input} _hash)
    get_filename_component(_name ${input} NAME)
    string(APPEND _summary "${_name} ${_hash}\n")
  endforeach()
  foreach(text IN LISTS ARG_TEXTS)
    string(APPEND _summary "${text}\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_INPUTS})
  string(SHA256 _key "${_summary}")
  set(${out} ${_key} PARENT_SCOPE)
endfunction()

# corvane_grammar_cache_lookup(<out> <key> <files>...)
# Sets <out> to the cached copies of the files (by name) when the cache holds all of them under
# the key, and to nothing otherwise. The cached copies become dependencies of the configuration:
# should they disappear, the build configures again and makes the files itself.
function(corvane_grammar_cache_lookup out key)
  set(${out} "" PARENT_SCOPE)
  if(CORVANE_GRAMMAR_CACHE STREQUAL "")
    return()
  endif()
  set(_cached)
  foreach(file IN LISTS ARGN)
    get_filename_component(_name ${file} NAME)
    set(_copy ${CORVANE_GRAMMAR_CACHE}/${key}/${_name})
    if(NOT EXISTS ${_copy})
      return()
    endif()
    list(APPEND _cached ${_copy})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_cached})
  set(${out} ${_cached} PARENT_SCOPE)
endfunction()
