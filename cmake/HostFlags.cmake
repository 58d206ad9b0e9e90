# Warnings and sanitizers shared by every host target.
add_library(pendravine_host_flags INTERFACE)
target_compile_options(pendravine_host_flags INTERFACE -Wall -Wextra -Wpedantic -Werror)
if(PENDRAVINE_SANITIZE)
  target_compile_options(pendravine_host_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(pendravine_host_flags INTERFACE -fsanitize=address,undefined)
endif()
