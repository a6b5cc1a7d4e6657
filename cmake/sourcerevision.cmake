# Writes OUT, a header that defines TENLARIX_REVISION as the source revision of SOURCE_DIR
# (git describe: commit, "-dirty" for changed files), or as "" when GIT is not given or the
# folder is not a git checkout. Run at every build; the file is rewritten only when the text
# changes, so a build without a new revision recompiles nothing.
set(revision "")
if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12
        OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET RESULT_VARIABLE result)
    if(result EQUAL 0)
        set(revision "${described}")
    endif()
endif()
set(text "#pragma once\n#define TENLARIX_REVISION \"${revision}\"\n")
set(old "")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUT} "${text}")
endif()
