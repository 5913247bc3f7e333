# CMake generated Testfile for 
# Source directory: /work/wt-31/tests/receiver
# Build directory: /work/wt-31/BUILD/tests/receiver
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-31/BUILD/tests/receiver/karven_rx_unit_tests[1]_include.cmake")
include("/work/wt-31/BUILD/tests/receiver/karven_rx_api_tests[1]_include.cmake")
include("/work/wt-31/BUILD/tests/receiver/karven_rx_differential_tests[1]_include.cmake")
include("/work/wt-31/BUILD/tests/receiver/karven_rx_kernel_tests[1]_include.cmake")
include("/work/wt-31/BUILD/tests/receiver/karven_rx_thread_tests[1]_include.cmake")
add_test([=[rx_c90_consumer]=] "/work/wt-31/BUILD/tests/receiver/karven_rx_c90_consumer")
set_tests_properties([=[rx_c90_consumer]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-31/tests/receiver/CMakeLists.txt;71;add_test;/work/wt-31/tests/receiver/CMakeLists.txt;0;")
add_test([=[rx_c99_consumer]=] "/work/wt-31/BUILD/tests/receiver/karven_rx_c99_consumer")
set_tests_properties([=[rx_c99_consumer]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-31/tests/receiver/CMakeLists.txt;71;add_test;/work/wt-31/tests/receiver/CMakeLists.txt;0;")
add_test([=[rx_exported_symbols]=] "/usr/bin/cmake" "-DLIB=/work/wt-31/BUILD/src/receiver/libkarven-rx.so.1.0.0" "-DREADELF=/usr/bin/readelf" "-DEXPORTS=/work/wt-31/BUILD/src/receiver/karven_rx-exports.cmake" "-DPREFIX=KARVEN_RX" "-DSONAME=libkarven-rx.so.1" "-P" "/work/wt-31/tests/check_exports.cmake")
set_tests_properties([=[rx_exported_symbols]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-31/tests/receiver/CMakeLists.txt;76;add_test;/work/wt-31/tests/receiver/CMakeLists.txt;0;")
add_test([=[rx_has_no_test_code]=] "/usr/bin/cmake" "-DBINARY=/work/wt-31/BUILD/src/receiver/libkarven-rx.so.1.0.0" "-DNM=/usr/bin/nm" "-DOBJECTS=/work/wt-31/BUILD/src/CMakeFiles/karven_reference.dir/./testing/reference_step.cpp.o|/work/wt-31/BUILD/src/CMakeFiles/karven_reference.dir/./testing/kernel_forcing.cpp.o" "-P" "/work/wt-31/tests/check_no_test_code.cmake")
set_tests_properties([=[rx_has_no_test_code]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-31/tests/receiver/CMakeLists.txt;83;add_test;/work/wt-31/tests/receiver/CMakeLists.txt;0;")
