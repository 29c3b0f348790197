# cmake --install: the three programs in bin/, the fs perturbation's library in
# lib/stream_hook_race/ (where race_soak looks for it from its own folder), the guides in
# share/doc/stream_hook_race/. CPack packs the same tree: a .deb from a Linux build, a .zip from a
# Windows one.
include(GNUInstallDirs)

install(TARGETS stream_hook_race race_soak vesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET perturb_fs)
  # lib/ itself, not a multiarch CMAKE_INSTALL_LIBDIR: race_soak finds it as ../lib/ from bin/.
  install(TARGETS perturb_fs LIBRARY DESTINATION lib/stream_hook_race)
endif()
install(FILES README.md docs/cli-contract.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES reference_cli/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/reference_cli)
install(FILES perturb/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/perturb)
install(FILES ci/github-actions.yml ci/gitlab-ci.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/ci
        OPTIONAL)

set(CPACK_PACKAGE_NAME stream-hook-race)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Proves that a vesk CLI delivers a streamed message exactly once, even when a hook check races it")
set(CPACK_PACKAGE_CONTACT "stream_hook_race maintainers <stream-hook-race@localhost>")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  # The libraries the programs link (libcrypto, the C++ runtime) become the package's depends.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()
include(CPack)

# The installed tools work from the prefix alone: an install into a fresh folder runs the race
# against the installed vesk, and a short soak that finds the race, the CLI and the fs library
# from race_soak's own folder.
if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME install_runs_from_its_prefix
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DPREFIX=${PROJECT_BINARY_DIR}/install_test_prefix
                   -DFS_LIBRARY=$<TARGET_EXISTS:perturb_fs>
                   -P ${PROJECT_SOURCE_DIR}/cmake/install_test.cmake)
  set_tests_properties(install_runs_from_its_prefix PROPERTIES TIMEOUT 300)
  # The CI templates' shard and merge commands, taken from the files as a user copies them.
  add_test(NAME ci_templates_run_as_written
           COMMAND bash ${PROJECT_SOURCE_DIR}/ci/run_templates_test.sh ${PROJECT_BINARY_DIR}
                   ${PROJECT_BINARY_DIR}/ci_templates_prefix $<TARGET_FILE:fake_vesk>
                   ${PROJECT_SOURCE_DIR}/harness/report/testdata/junit.xsd)
  set_tests_properties(ci_templates_run_as_written PROPERTIES TIMEOUT 300)
endif()
