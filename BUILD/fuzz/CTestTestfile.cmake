# CMake generated Testfile for 
# Source directory: /work/wt-31/fuzz
# Build directory: /work/wt-31/BUILD/fuzz
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[fuzz_replay_op_stream]=] "/work/wt-31/BUILD/fuzz/op_stream_replay" "/work/wt-31/fuzz/corpus/op_stream")
set_tests_properties([=[fuzz_replay_op_stream]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-31/fuzz/CMakeLists.txt;13;add_test;/work/wt-31/fuzz/CMakeLists.txt;25;karven_fuzz_target;/work/wt-31/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz_replay_capture_input]=] "/work/wt-31/BUILD/fuzz/capture_input_replay" "/work/wt-31/fuzz/corpus/capture_input")
set_tests_properties([=[fuzz_replay_capture_input]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-31/fuzz/CMakeLists.txt;13;add_test;/work/wt-31/fuzz/CMakeLists.txt;35;karven_fuzz_target;/work/wt-31/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz_replay_scan_input]=] "/work/wt-31/BUILD/fuzz/scan_input_replay" "/work/wt-31/fuzz/corpus/scan_input")
set_tests_properties([=[fuzz_replay_scan_input]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-31/fuzz/CMakeLists.txt;13;add_test;/work/wt-31/fuzz/CMakeLists.txt;38;karven_fuzz_target;/work/wt-31/fuzz/CMakeLists.txt;0;")
add_test([=[fuzz_replay_rx_ops]=] "/work/wt-31/BUILD/fuzz/rx_ops_replay" "/work/wt-31/fuzz/corpus/rx_ops")
set_tests_properties([=[fuzz_replay_rx_ops]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-31/fuzz/CMakeLists.txt;13;add_test;/work/wt-31/fuzz/CMakeLists.txt;45;karven_fuzz_target;/work/wt-31/fuzz/CMakeLists.txt;0;")
