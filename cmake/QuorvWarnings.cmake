# Warnings apply to our own targets only; third-party headers come in as system includes.
function(quorv_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(QUORV_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
