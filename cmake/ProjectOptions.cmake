# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)

set(SKRIVO_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan + UBSan) or 'thread' (TSan)")

if(SKRIVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(SKRIVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SKRIVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown SKRIVO_SANITIZE value '${SKRIVO_SANITIZE}'")
else()
  # Debian's hardening for what we ship; the sanitizers bring checks of their own.
  add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
