add_test([=[KernelThreads.DecodersOnEightThreadsChooseTheKernelOnce]=]  /work/wt-31/BUILD/tests/karven_kernel_threads_test [==[--gtest_filter=KernelThreads.DecodersOnEightThreadsChooseTheKernelOnce]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[KernelThreads.DecodersOnEightThreadsChooseTheKernelOnce]=]  PROPERTIES WORKING_DIRECTORY /work/wt-31/BUILD/tests SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==])
set(  karven_kernel_threads_test_TESTS KernelThreads.DecodersOnEightThreadsChooseTheKernelOnce)
