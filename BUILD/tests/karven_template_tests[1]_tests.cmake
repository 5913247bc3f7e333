add_test([=[TemplateExports.InAProcessWithTwoModules]=]  /work/wt-31/BUILD/tests/karven_template_tests [==[--gtest_filter=TemplateExports.InAProcessWithTwoModules]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[TemplateExports.InAProcessWithTwoModules]=]  PROPERTIES WORKING_DIRECTORY /work/wt-31/BUILD/tests SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==])
set(  karven_template_tests_TESTS TemplateExports.InAProcessWithTwoModules)
