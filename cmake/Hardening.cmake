# Debian's hardening flags, as dpkg-buildflags gives them to a package build, for every ELF
# build but the sanitizer and fuzzing ones: their runtimes bring checks of their own, and
# _FORTIFY_SOURCE there would hide the faults that ASan is to find.
include(CheckCXXCompilerFlag)

if(DISHMERE_SANITIZE OR DISHMERE_FUZZ OR WIN32 OR APPLE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(_hardening_default OFF)
else()
    set(_hardening_default ON)
endif()
option(DISHMERE_HARDENING "Build with Debian's hardening flags (stack protector, fortify, full RELRO)"
       ${_hardening_default})

if(DISHMERE_HARDENING)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
    # The fortify checks need an optimised build; a Debug build at -O0 would only warn.
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    # Newer dpkg-buildflags add this one too. (Their -fcf-protection is left out: Debian 12's
    # C start-up objects carry no CET marking, so the linker would drop it from every binary.)
    check_cxx_compiler_flag(-fstack-clash-protection DISHMERE_HAS_STACK_CLASH_PROTECTION)
    if(DISHMERE_HAS_STACK_CLASH_PROTECTION)
        add_compile_options(-fstack-clash-protection)
    endif()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
