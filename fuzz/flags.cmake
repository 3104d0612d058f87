# Compile flags of the fuzz build, included by the top-level list before any target exists.
# libFuzzer needs coverage of the code under test, which lives in the libraries.
add_compile_options(-fsanitize=fuzzer-no-link)
