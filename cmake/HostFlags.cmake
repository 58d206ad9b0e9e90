# Warnings and sanitizers shared by every host target.
add_library(pendravine_host_flags INTERFACE)
target_compile_options(pendravine_host_flags INTERFACE -Wall -Wextra -Wpedantic -Werror)
if(PENDRAVINE_SANITIZE)
  target_compile_options(pendravine_host_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(pendravine_host_flags INTERFACE -fsanitize=address,undefined)
endif()
if(PENDRAVINE_FUZZER_BUILD)
  # Coverage for libFuzzer in everything the fuzz target links. A second compiler's warnings
  # are shown but do not stop the sanitizer build; the host build keeps them errors.
  target_compile_options(pendravine_host_flags INTERFACE -fsanitize=fuzzer-no-link -Wno-error)
endif()
