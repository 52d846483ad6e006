# Warnings for the project's own targets. Third-party headers are included as SYSTEM
# through their imported targets, so they stay quiet.
function(tessaryn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
