# Run by CPack once a release's files are laid out, before they are packed: writes SHA256SUMS
# beside them, in the format `sha256sum -c` reads (on Windows, compare with
# `certutil -hashfile FILE SHA256` or PowerShell's Get-FileHash).
set(folder "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files RELATIVE "${folder}" "${folder}/*")
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "nothing to sum in ${folder}")
endif()
set(sums "")
foreach(file IN LISTS files)
    file(SHA256 "${folder}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")
