# The libFuzzer targets, for the fuzz scripts to source: one list, in the
# order the smoke run takes them. fuzz/CMakeLists.txt defines each of them.
# shellcheck disable=SC2034
fuzz_targets=(lz_decode_fuzzer lz_header_fuzzer lz_roundtrip_fuzzer package_trailer_fuzzer
  intel_hex_chunks_fuzzer reply_matcher_fuzzer updater_package_fuzzer package_inspect_fuzzer)
