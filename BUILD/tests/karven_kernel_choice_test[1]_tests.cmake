add_test([=[KernelChoice.FreshProcessRunsTheBestKernelOfThisProcessor]=]  /work/wt-31/BUILD/tests/karven_kernel_choice_test [==[--gtest_filter=KernelChoice.FreshProcessRunsTheBestKernelOfThisProcessor]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[KernelChoice.FreshProcessRunsTheBestKernelOfThisProcessor]=]  PROPERTIES WORKING_DIRECTORY /work/wt-31/BUILD/tests SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==])
set(  karven_kernel_choice_test_TESTS KernelChoice.FreshProcessRunsTheBestKernelOfThisProcessor)
