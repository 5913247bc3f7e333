add_test([=[ReceiverDifferential.ThousandInterleavedReceiversMatchLibkarven]=]  /work/wt-31/BUILD/tests/receiver/karven_rx_differential_tests [==[--gtest_filter=ReceiverDifferential.ThousandInterleavedReceiversMatchLibkarven]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[ReceiverDifferential.ThousandInterleavedReceiversMatchLibkarven]=]  PROPERTIES WORKING_DIRECTORY /work/wt-31/BUILD/tests/receiver SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==])
set(  karven_rx_differential_tests_TESTS ReceiverDifferential.ThousandInterleavedReceiversMatchLibkarven)
