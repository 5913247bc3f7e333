# CMake generated Testfile for 
# Source directory: /work/wt-31
# Build directory: /work/wt-31/BUILD
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("src")
subdirs("tools")
subdirs("bench")
subdirs("examples")
subdirs("tests")
subdirs("fuzz")
