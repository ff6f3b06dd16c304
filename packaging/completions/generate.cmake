# Writes the bash, zsh and fish completions of quillmark-cli from the options its --help lists,
# so that they follow the program whenever an option or a value word changes.
#   cmake -DCLI=<quillmark-cli> -DTEMPLATES=<folder of *.in> -DOUT=<folder> -P generate.cmake
#
# Every help line "  -f,--format FORMAT   Description" gives an option: its short and long
# names, whether it takes a value, and a description. The value words are the word lists
# "a|b|c" of the description (all of them, e.g. the compression names of every format), plus the
# names a "(aliases x, y)" note adds. A value option without such a list completes file names,
# folder names when its description speaks of a folder, and nothing when it takes a number.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${CLI}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed (${rc}): ${err}")
endif()

# One list entry per line; ";" in the text would split entries, so it becomes a control character.
string(ASCII 29 sep)
string(REPLACE ";" "${sep}" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

set(all_words "")        # every option name, for bash
set(bash_cases "")       # case arms for options with values
set(zsh_specs "")        # _arguments specs
set(fish_lines "")       # complete commands
set(count 0)

function(qm_clean_description text out)
  # The first clause, without characters the shells' quoting or the zsh spec syntax would take.
  string(REGEX REPLACE "[:(${sep}].*$" "" text "${text}")
  string(REGEX REPLACE "[][\"'`$\\]" "" text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  if(NOT line MATCHES "^  +(-[A-Za-z0-9],)?(--[A-Za-z0-9][-A-Za-z0-9]*)( [^ ]+)?( +(.*))?$")
    continue()
  endif()
  set(short "${CMAKE_MATCH_1}")
  set(long "${CMAKE_MATCH_2}")
  set(arg "${CMAKE_MATCH_3}")
  set(desc "${CMAKE_MATCH_5}")
  string(REGEX REPLACE ",$" "" short "${short}")
  string(STRIP "${arg}" arg)
  # A placeholder such as "N" is a false constant to if(), so it is tested through this flag.
  set(has_arg FALSE)
  if(NOT arg STREQUAL "")
    set(has_arg TRUE)
  endif()
  math(EXPR count "${count} + 1")
  list(APPEND all_words ${short} ${long})

  # Value words.
  set(words "")
  if(has_arg)
    string(REGEX MATCHALL "[A-Za-z0-9][-A-Za-z0-9_.]*(\\|[A-Za-z0-9][-A-Za-z0-9_.]*)+" groups "${desc}")
    foreach(g IN LISTS groups)
      string(REPLACE "|" ";" gw "${g}")
      list(APPEND words ${gw})
    endforeach()
    if(words AND desc MATCHES "\\(aliases ([A-Za-z0-9, ]+)\\)")
      string(REPLACE "," ";" aw "${CMAKE_MATCH_1}")
      foreach(a IN LISTS aw)
        string(STRIP "${a}" a)
        list(APPEND words "${a}")
      endforeach()
    endif()
    list(REMOVE_DUPLICATES words)
  endif()
  # What a value without a word list completes.
  set(kind none)
  if(has_arg AND NOT words)
    string(TOLOWER "${desc}" ldesc)
    if(ldesc MATCHES "folder|directory")
      set(kind dir)
    elseif(arg STREQUAL "FILE" OR ldesc MATCHES "file|image|template|\\.ini")
      set(kind file)
    endif()
  endif()
  qm_clean_description("${desc}" summary)

  # bash
  if(has_arg)
    set(pattern "${long}")
    if(short)
      set(pattern "${short}|${long}")
    endif()
    if(words)
      list(JOIN words " " wtext)
      string(APPEND bash_cases "        ${pattern}) COMPREPLY=($(compgen -W \"${wtext}\" -- \"$cur\")); return ;;\n")
    elseif(kind STREQUAL "dir")
      string(APPEND bash_cases "        ${pattern}) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n")
    elseif(kind STREQUAL "file")
      string(APPEND bash_cases "        ${pattern}) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n")
    else()
      string(APPEND bash_cases "        ${pattern}) return ;;\n")
    endif()
  endif()

  # zsh
  set(names "${long}")
  set(exclusion "")
  if(short)
    set(names "{${short},${long}}")
    set(exclusion "'(${short} ${long})'")
  endif()
  set(action "")
  if(has_arg)
    string(TOLOWER "${arg}" argname)
    if(words)
      list(JOIN words " " wtext)
      set(action ":${argname}:(${wtext})")
    elseif(kind STREQUAL "dir")
      set(action ":${argname}:_files -/")
    elseif(kind STREQUAL "file")
      set(action ":${argname}:_files")
    else()
      set(action ":${argname}: ")
    endif()
  endif()
  if(long STREQUAL "--help" OR long STREQUAL "--version")
    set(exclusion "'(- *)'")
  endif()
  string(APPEND zsh_specs "    ${exclusion}${names}'[${summary}]${action}' \\\n")

  # fish
  string(REGEX REPLACE "^--" "" lname "${long}")
  set(fl "complete -c quillmark-cli -l ${lname}")
  if(short)
    string(REGEX REPLACE "^-" "" sname "${short}")
    string(APPEND fl " -s ${sname}")
  endif()
  if(has_arg)
    if(words)
      list(JOIN words " " wtext)
      string(APPEND fl " -x -a \"${wtext}\"")
    elseif(kind STREQUAL "dir")
      string(APPEND fl " -x -a \"(__fish_complete_directories)\"")
    elseif(kind STREQUAL "file")
      string(APPEND fl " -r -F")
    else()
      string(APPEND fl " -x")
    endif()
  endif()
  string(APPEND fl " -d \"${summary}\"\n")
  string(APPEND fish_lines "${fl}")
endforeach()

# A help text this parser no longer understands must not give an empty completion silently.
if(count LESS 5 OR NOT "--format" IN_LIST all_words OR NOT bash_cases MATCHES "--format\\) COMPREPLY=\\(\\$\\(compgen -W \"[a-z]")
  message(FATAL_ERROR "could not read the options and the --format words from '${CLI} --help'")
endif()

list(JOIN all_words " " QM_OPTION_WORDS)
set(QM_BASH_VALUE_CASES "${bash_cases}")
set(QM_ZSH_SPECS "${zsh_specs}")
set(QM_FISH_LINES "${fish_lines}")
file(MAKE_DIRECTORY "${OUT}")
configure_file("${TEMPLATES}/quillmark-cli.bash.in" "${OUT}/quillmark-cli" @ONLY)
configure_file("${TEMPLATES}/_quillmark-cli.zsh.in" "${OUT}/_quillmark-cli" @ONLY)
configure_file("${TEMPLATES}/quillmark-cli.fish.in" "${OUT}/quillmark-cli.fish" @ONLY)
