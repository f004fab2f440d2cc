# Whether the sources are a git checkout of their own, for the release's time and the source
# archive. Included by the build and by cmake/dist.cmake.

# taunt_own_checkout(<source> <git-var> <why-var>) sets <git-var> to the git command that asks
# about the checkout at <source>, or to nothing and <why-var> to the reason in a few words.
# It reads a checkout that another user owns, which git otherwise refuses as of "dubious
# ownership", and it takes no outer repository that the sources were only unpacked into: its
# commit would be another project's.
function(taunt_own_checkout source git_var why_var)
  set(${git_var} "" PARENT_SCOPE)
  find_program(TAUNT_GIT NAMES git)
  if(NOT TAUNT_GIT)
    set(${why_var} "there is no git" PARENT_SCOPE)
    return()
  endif()
  file(REAL_PATH ${source} source)
  # Without optional locks, so that reading never rewrites the index of somebody else's checkout;
  # without the builder's own settings (line-break conversion, signatures shown by log), so that
  # what git gives is the same for every builder.
  set(git ${CMAKE_COMMAND} -E env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
    ${TAUNT_GIT} --no-optional-locks -c safe.directory=${source} -c core.autocrlf=false
    -c core.eol=lf -c log.showSignature=false -C ${source})
  execute_process(COMMAND ${git} rev-parse --show-toplevel
    RESULT_VARIABLE failed OUTPUT_VARIABLE top ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    string(REGEX REPLACE "\n.*" "" error "${error}")
    set(${why_var} "git says: ${error}" PARENT_SCOPE)
    return()
  endif()
  file(REAL_PATH ${top} top)
  if(NOT top STREQUAL source)
    set(${why_var} "the sources lie inside another git checkout, ${top}" PARENT_SCOPE)
    return()
  endif()
  set(${git_var} ${git} PARENT_SCOPE)
endfunction()
