# cmake --install <build> [--prefix P]:
#   P/lib/tnexport/tnexport          the program
#   P/lib/tnexport/ruleset/          the rule-set files, found as "ruleset" beside the program
#   P/bin/tnexport                   a link to the program (the link is resolved, so the
#                                    program still finds its rule sets beside its real path)
#   P/share/doc/tnexport/            the licence notices of the data the program carries
set(TN_INSTALL_APPDIR "lib/tnexport" CACHE STRING
    "Folder under the prefix that holds the program and its rule-set folder")
set(TN_INSTALL_BINDIR "bin" CACHE STRING "Folder under the prefix that holds the program's link")
set(TN_INSTALL_DOCDIR "share/doc/tnexport" CACHE STRING "Folder under the prefix for the notices")

install(TARGETS tnexport RUNTIME DESTINATION ${TN_INSTALL_APPDIR})
install(DIRECTORY ${TN_RULESET_DIR}/ DESTINATION ${TN_INSTALL_APPDIR}/ruleset
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES THIRD-PARTY-NOTICES.md tools/mrs/data/LICENSE.domain-list-community
        DESTINATION ${TN_INSTALL_DOCDIR})

file(RELATIVE_PATH _tn_link_target /p/${TN_INSTALL_BINDIR} /p/${TN_INSTALL_APPDIR}/tnexport)
install(CODE "
  set(_bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TN_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${_bindir}\")
  file(REMOVE \"\${_bindir}/tnexport\")
  message(STATUS \"Installing: \${_bindir}/tnexport -> ${_tn_link_target}\")
  file(CREATE_LINK \"${_tn_link_target}\" \"\${_bindir}/tnexport\" SYMBOLIC)
")
