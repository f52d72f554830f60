# Warnings and sanitizers as interface targets, linked to our own targets
# only, so that third-party code is built with its own flags.
add_library(zarozuv_warnings INTERFACE)
target_compile_options(zarozuv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow)

add_library(zarozuv_sanitizers INTERFACE)
if(ZAROZUV_SANITIZE)
  target_compile_options(zarozuv_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zarozuv_sanitizers INTERFACE
    -fsanitize=address,undefined)
elseif(ZAROZUV_SANITIZE_THREADS)
  target_compile_options(zarozuv_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zarozuv_sanitizers INTERFACE -fsanitize=thread)
endif()
