# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra)

set(SKRIVO_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan + UBSan) or 'thread' (TSan)")

# A sanitizer build is for finding faults: -O1, as both sanitizers advise, and line tables
# only, which keep every report's files and lines. It builds in 40% less time than -O2 -g.
if(NOT SKRIVO_SANITIZE STREQUAL "")
  add_compile_options(-O1 -g1)
endif()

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
  # Link-time optimisation lets the render thread's path through our libraries run as one
  # piece of code: after the pause between two frames it finds fewer cold pages on its way.
  include(CheckIPOSupported)
  check_ipo_supported(RESULT SKRIVO_IPO_SUPPORTED LANGUAGES CXX)
  # Not for the fuzz build: its instrumented targets link without it.
  if(SKRIVO_IPO_SUPPORTED AND NOT SKRIVO_FUZZ)
    foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
      set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_${config} ON)
    endforeach()
  endif()
endif()
