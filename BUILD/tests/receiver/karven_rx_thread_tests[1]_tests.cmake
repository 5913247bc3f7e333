add_test([=[ReceiverThreads.EightThreadsEachWithTheirOwnReceivers]=]  /work/wt-31/BUILD/tests/receiver/karven_rx_thread_tests [==[--gtest_filter=ReceiverThreads.EightThreadsEachWithTheirOwnReceivers]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[ReceiverThreads.EightThreadsEachWithTheirOwnReceivers]=]  PROPERTIES WORKING_DIRECTORY /work/wt-31/BUILD/tests/receiver SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==])
set(  karven_rx_thread_tests_TESTS ReceiverThreads.EightThreadsEachWithTheirOwnReceivers)
